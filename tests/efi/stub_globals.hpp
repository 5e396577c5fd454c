// Puts the stub's globals back to their values at load, so that every test starts like a
// freshly loaded image.
#pragma once

#include "efi_stub/cpu.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/options.hpp"

inline void reset_stub_globals() {
  message_level_limit = 7;
  kaslr_off = 1;
  option_reserved_flag = 0;
  initrd_off = 0;
  chunking_off = 0;
  no_virtual_map = 0;
  pci_dma_off = 0;
  graphics_request = {};
  cpu_mode_record_ptr = nullptr;
}
