# Sources of the EFI stub, one a line, sorted: the image build (image/CMakeLists.txt) links them
# in this order, and the host build (CMakeLists.txt here) takes the same list.
set(KELVO_EFI_STUB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_registers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framebuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libfdt_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_protection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tagged_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm_log.cpp
)
