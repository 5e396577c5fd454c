// Puts the stub's globals back to their values at load, so that every test starts like a
// freshly loaded image. No list of globals and no start value is written here: the globals are
// those of the stub's host library (stub_globals.py lists its symbols at build time), and their
// values at load are copied from the globals themselves before the test program's first
// initialiser runs. `system_table` is the fake firmware's to set and clear
// (fake/fake_firmware.hpp) and is left to it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "tests/efi_stub/fake/fake_firmware.hpp"

void reset_stub_globals();

// The table behind it, one row a global (stub_globals_table.cpp in the build tree).
struct stub_global {
  const char* name;
  unsigned char* live;
  unsigned char* at_load;
  std::size_t size;
};
extern const stub_global stub_globals[];
extern const std::size_t stub_global_count;

// A test of a freshly loaded image on one fake firmware, fw, for the whole test.
class loaded_stub_test : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }
  fake::firmware fw;
};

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
