// Puts the stub's globals back to their values at load, so that every test starts like a
// freshly loaded image.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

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

// A test whose table rows each want a freshly loaded image on a fresh firmware: restart() gives
// both, and fw() is the firmware of the current row.
class fresh_firmware_test : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }

  void restart() {
    firmware_.reset();
    reset_stub_globals();
    firmware_.emplace();
  }
  fake::firmware& fw() { return *firmware_; }
  const fake::firmware& fw() const { return *firmware_; }

 private:
  std::optional<fake::firmware> firmware_{std::in_place};
};
