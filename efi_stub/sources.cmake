# Sources of efi_stub for the ARM image build.
set(KELVO_EFI_STUB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cpu_registers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware.cpp
)
