// The reset that gives every test a freshly loaded stub (stub_globals.hpp).
#include <gtest/gtest.h>

#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

// The values at load come from the globals themselves, so a global that the tests change and no
// test names here still goes back; system_table stays the running firmware's.
TEST(StubGlobals, ResetGivesBackTheValuesAtLoad) {
  fake::firmware fw;
  message_level_limit = 1;
  kaslr_off = 0;
  graphics_request = {2, 800, 600, 1, 32};
  cached_path_from_text = reinterpret_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(fw.table());
  reset_stub_globals();
  EXPECT_EQ(message_level_limit, 7);
  EXPECT_EQ(kaslr_off, 1);
  EXPECT_EQ(graphics_request.kind, 0u);
  EXPECT_EQ(graphics_request.mode_or_width, 0u);
  EXPECT_EQ(cached_path_from_text, nullptr);
  EXPECT_EQ(system_table, fw.table());
}

}  // namespace
