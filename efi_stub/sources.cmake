# Sources of efi_stub for the ARM image build, one a line, sorted.
set(kelvo_efi_stub_sources
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_registers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tagged_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm_log.cpp
)
# The stub links only as a whole: until its exit step is in the tree the image keeps the
# start-up stage's placeholder entry.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/exit.cpp)
  set(KELVO_EFI_STUB_SOURCES ${kelvo_efi_stub_sources})
endif()
