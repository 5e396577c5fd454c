// The command line from the load options: its conversion to UTF-8 and its limits, its
// measurement, and what a failure leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/command_line.hpp"
#include "efi_stub/firmware.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class CommandLine : public loaded_stub_test {
 protected:
  struct result {
    std::string line;
    std::uint32_t size;
  };
  result convert() {
    std::uint32_t size = 0xDEAD;
    char* line = load_options_to_cmdline(fw.loaded_image(), &size);
    EXPECT_NE(line, nullptr);
    if (line == nullptr) return {"", size};
    auto blocks = fw.pool_blocks();
    EXPECT_EQ(blocks.size(), 1u);
    if (!blocks.empty()) {
      EXPECT_EQ(blocks[0].address, line);
      EXPECT_EQ(blocks[0].type, EfiLoaderData);
      EXPECT_EQ(blocks[0].size, size);
    }
    return {line, size};
  }
  fake::tcg2 tpm{fw};
};

TEST_F(CommandLine, NoLoadOptions) {
  for (std::uint32_t size : {0u, 8u}) {
    fw.set_load_options_raw(nullptr, size);
    result r = convert();
    EXPECT_EQ(r.line, "");
    EXPECT_EQ(r.size, 1u);
    EXPECT_TRUE(tpm.measurements.empty());
    free_pool(fw.pool_blocks()[0].address);
  }
}

TEST_F(CommandLine, ConversionAndLimits) {
  const std::string limit(1023, 'a');
  struct row {
    std::u16string options;
    bool with_nul;
    std::string line;
    std::uint32_t size;
    bool truncated;
  };
  std::u16string over = ascii(std::string(1000, 'a') + " " + std::string(23, 'b'));  // 1024
  std::u16string space_last = ascii(limit + " ");
  std::u16string three_byte =
      ascii(std::string(1000, 'a') + " " + std::string(21, 'b')) + u"\u20AC";
  std::u16string quoted = ascii("\"" + std::string(500, 'a') + " " + std::string(600, 'b') + "\"");
  std::u16string quoted_then_space =
      ascii("x \"" + std::string(500, 'a') + " " + std::string(600, 'b') + "\"");
  const std::vector<row> rows = {
      {u"", true, "", 1, false},
      {ascii(limit), true, limit, 1024, false},
      {ascii(limit), false, limit, 1024, false},
      {over, true, std::string(1000, 'a'), 1001, true},
      {space_last, true, limit, 1024, true},
      {three_byte, true, std::string(1000, 'a'), 1001, true},
      {quoted, true, "", 1, true},
      {quoted_then_space, true, "x", 2, true},
      {u"one\ntwo", true, "one", 4, false},
      {u"one\r\n", true, "one\r", 5, false},
      {u"\"a b\" c", true, "\"a b\" c", 8, false},
      {u"caf\u00e9 \u20ac", true, "caf\xc3\xa9 \xe2\x82\xac", 10, false},
      {u"a\xD83D\xDE00", true, "a\xf0\x9f\x98\x80", 6, false},
      {u"a\xDC00z", true, "a\xef\xbf\xbdz", 6, false},
      {u"a\xD83Dz", true, "a\xef\xbf\xbdz", 6, false},
      {u"ab\xD83D", false, "ab", 3, false},  // a high surrogate as the very last unit: nothing
      {u"ab\xD83D", true, "ab", 6, false},  // lone high surrogate before the NUL: 3 bytes counted
      {u"ab\xD83D\nc", true, "ab", 6, false},
  };
  for (const row& r : rows) {
    fw.set_load_options(r.options, r.with_nul);
    fw.clear_console();
    result got = convert();
    EXPECT_EQ(got.line, r.line) << "options of " << r.options.size() << " units";
    EXPECT_EQ(got.size, r.size) << "options of " << r.options.size() << " units";
    if (r.truncated) {
      EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Command line is too long: truncated to " +
                                       std::to_string(r.size - 1) + " bytes\n");
    } else {
      EXPECT_EQ(fw.console_text(), "");
    }
    free_pool(fw.pool_blocks()[0].address);
  }
}

TEST_F(CommandLine, MeasuresTheRawOptionsAllOfThem) {
  // An odd size: the last byte is measured but is no unit of the text.
  std::vector<std::uint8_t> options = {'a', 0, '\n', 0, 'b', 0, 'c'};
  fw.set_load_options_bytes(options.data(), options.size());
  result r = convert();
  EXPECT_EQ(r.line, "a");
  ASSERT_EQ(tpm.measurements.size(), 1u);
  EXPECT_EQ(tpm.measurements[0].data, options);
  EXPECT_EQ(tpm.measurements[0].address,
            reinterpret_cast<std::uintptr_t>(fw.loaded_image()->LoadOptions));
  // The event buffer lived only for the call.
  EXPECT_EQ(fw.count("FreePool"), 1u);
}

TEST_F(CommandLine, FailedMeasurementChangesNothing) {
  tpm.hash_status = EFI_DEVICE_ERROR;
  fw.set_load_options(u"quiet");
  result r = convert();
  EXPECT_EQ(r.line, "quiet");
  EXPECT_EQ(fw.console_text(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\n");
}

TEST_F(CommandLine, PoolFailureGivesNullAndLeavesSize) {
  fw.set_load_options(u"quiet");
  fw.intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "AllocatePool" && c.detail == "EfiLoaderData, 6") return EFI_OUT_OF_RESOURCES;
    return std::nullopt;
  };
  std::uint32_t size = 77;
  EXPECT_EQ(load_options_to_cmdline(fw.loaded_image(), &size), nullptr);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(CommandLine, AdjustLoadOptionsChangesNothing) {
  int anchor = 0;
  void* options = &anchor;
  std::uint32_t size = 12;
  adjust_load_options(&options, &size);
  EXPECT_EQ(options, &anchor);
  EXPECT_EQ(size, 12u);
}

}  // namespace
