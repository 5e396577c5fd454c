// The command line from the load options, its measurement, and the options the stub applies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/command_line.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/number.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/tagged_events.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::uint8_t> raw_bytes(const void* p, std::size_t n) {
  auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + n);
}

std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  std::uint32_t x;
  std::memcpy(&x, v.data() + at, 4);
  return x;
}

class Stub : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }
  fake::firmware fw;
};

// ---------------------------------------------------------------------------------------------
// Command line from the load options

class CommandLine : public Stub {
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
  std::u16string three_byte = ascii(std::string(1000, 'a') + " " + std::string(21, 'b')) + u"\u20AC";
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
      {u"ab\xD83D", true, "ab", 6, false},   // lone high surrogate before the NUL: 3 bytes counted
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
  EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\n");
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

// ---------------------------------------------------------------------------------------------
// Tagged-event measurement

class Measurement : public Stub {
 protected:
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100, 0x5A);
  void* place_data() {
    void* p = fw.firmware_memory(data.size());
    std::memcpy(p, data.data(), data.size());
    return p;
  }
};

TEST_F(Measurement, Tcg2EventLayoutForBothRows) {
  fake::tcg2 tpm(fw);
  void* p = place_data();
  struct row {
    std::uint32_t event;
    std::uint32_t size, id, text_size;
    std::string text;
  };
  const row rows[] = {
      {load_options_event, 52, 0x8F3B22ED, 26, std::string("LOADED_IMAGE::LoadOptions", 26)},
      {initrd_event, 39, 0x8F3B22EC, 13, std::string("Kelvo initrd", 13)},
  };
  for (const row& r : rows) {
    tpm.measurements.clear();
    EXPECT_EQ(hash_and_log_event_tag(p, 100, r.event), EFI_SUCCESS);
    ASSERT_EQ(tpm.measurements.size(), 1u);
    const fake::measurement& m = tpm.measurements[0];
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.length, 100u);
    EXPECT_EQ(m.data, data);
    ASSERT_EQ(m.event.size(), r.size);
    EXPECT_EQ(le32(m.event, 0), r.size);
    EXPECT_EQ(le32(m.event, 4), 14u);
    EXPECT_EQ(m.event[8] | (m.event[9] << 8), 1);
    EXPECT_EQ(le32(m.event, 10), 9u);
    EXPECT_EQ(le32(m.event, 14), 6u);
    EXPECT_EQ(le32(m.event, 18), r.id);
    EXPECT_EQ(le32(m.event, 22), r.text_size);
    EXPECT_EQ(std::string(m.event.begin() + 26, m.event.end()), r.text);
  }
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(Measurement, ConfidentialComputingMapsThePcr) {
  fake::cc_measurement cc(fw);
  cc.mr_index = 3;
  void* p = place_data();
  EXPECT_EQ(hash_and_log_event_tag(p, 100, load_options_event), EFI_SUCCESS);
  ASSERT_EQ(cc.measurements.size(), 1u);
  EXPECT_EQ(cc.mapped_pcrs, std::vector<UINT32>{9});
  EXPECT_EQ(le32(cc.measurements[0].event, 10), 3u);
  EXPECT_EQ(cc.measurements[0].event.size(), 52u);
}

TEST_F(Measurement, TpmWinsOverConfidentialComputing) {
  fake::cc_measurement cc(fw);
  fake::tcg2 tpm(fw);
  EXPECT_EQ(hash_and_log_event_tag(place_data(), 100, initrd_event), EFI_SUCCESS);
  EXPECT_EQ(tpm.measurements.size(), 1u);
  EXPECT_TRUE(cc.measurements.empty());
  EXPECT_EQ(fw.count("Cc.MapPcrToMrIndex"), 0u);
}

TEST_F(Measurement, NoProtocolIsSilentlyUnsupported) {
  EXPECT_EQ(hash_and_log_event_tag(place_data(), 100, initrd_event), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.count("AllocatePool"), 0u);
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(Measurement, FailuresWarnWithEventAndStatus) {
  struct row {
    const char* failing;
    EFI_STATUS status;
    std::uint32_t event;
    bool cc;
  };
  const row rows[] = {
      {"Tcg2.HashLogExtendEvent", EFI_OUT_OF_RESOURCES, initrd_event, false},
      {"AllocatePool", EFI_OUT_OF_RESOURCES, load_options_event, false},
      {"Cc.MapPcrToMrIndex", EFI_DEVICE_ERROR, initrd_event, true},
      {"Cc.HashLogExtendEvent", EFI_SECURITY_VIOLATION, load_options_event, true},
  };
  for (const row& r : rows) {
    fake::firmware::current().clear_console();
    std::optional<fake::tcg2> tpm;
    std::optional<fake::cc_measurement> cc;
    if (r.cc) {
      cc.emplace(fw);
    } else {
      tpm.emplace(fw);
    }
    void* p = place_data();
    fw.fail_call(r.failing, 1, r.status);
    EXPECT_EQ(hash_and_log_event_tag(p, 100, r.event), r.status) << r.failing;
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "EFI stub: WARNING: Failed to measure data for event %u: 0x%x\n", r.event,
                  r.status);
    EXPECT_EQ(fw.console_text(), expected);
    EXPECT_TRUE(fw.pool_blocks().empty()) << r.failing;
  }
}

// ---------------------------------------------------------------------------------------------
// Options

struct option_globals {
  std::int32_t limit = 7;
  int kaslr = 1, reserved = 0, initrd = 0, chunking = 0, novamap = 0, pci = 0;
  bool operator==(const option_globals&) const = default;
};

std::ostream& operator<<(std::ostream& os, const option_globals& g) {
  return os << "{limit " << g.limit << ", kaslr_off " << g.kaslr << ", reserved " << g.reserved
            << ", initrd_off " << g.initrd << ", chunking_off " << g.chunking
            << ", no_virtual_map " << g.novamap << ", pci_dma_off " << g.pci << "}";
}

option_globals current_globals() {
  return {message_level_limit, kaslr_off,    option_reserved_flag, initrd_off,
          chunking_off,        no_virtual_map, pci_dma_off};
}

class Options : public Stub {};

TEST_F(Options, AppliedInLineOrder) {
  struct row {
    std::string line;
    option_globals expected;
  };
  auto with = [](auto change) {
    option_globals g;
    change(g);
    return g;
  };
  std::string long_line = std::string(1020, ' ') + "quiet";
  const std::vector<row> rows = {
      {"", {}},
      {"   \t\n ", {}},
      {"console=ttyAMA0 root=/dev/vda", {}},
      {"quiet", with([](auto& g) { g.limit = 4; })},
      {"quiet=0", with([](auto& g) { g.limit = 4; })},
      {"noinitrd", with([](auto& g) { g.initrd = 1; })},
      {"nokaslr", {}},
      {"quiet -- noinitrd", with([](auto& g) { g.limit = 4; })},
      {"quiet --=x noinitrd", with([](auto& g) { g.limit = 4; g.initrd = 1; })},
      {"efi=debug quiet", with([](auto& g) { g.limit = 4; })},
      {"quiet efi=debug", with([](auto& g) { g.limit = 10; })},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma", with([](auto& g) { g.pci = 1; })},
      {"efi=novamap,nochunk efi=debug",
       with([](auto& g) { g.novamap = 1; g.chunking = 0; g.limit = 10; })},
      {"efi=nochunk", with([](auto& g) { g.chunking = 1; })},
      {"efi=novamapx,xnochunk,debugger", {}},
      {"efi", {}},
      {"efi=", {}},
      {"\"efi=novamap,debug\"", with([](auto& g) { g.novamap = 1; g.limit = 10; })},
      {"efi=\"novamap\"", with([](auto& g) { g.novamap = 1; })},
      {"Quiet NOINITRD", {}},
      {long_line, {}},
      {"quiet\xA0noinitrd", with([](auto& g) { g.limit = 4; g.initrd = 1; })},
      {"\xC3\xA0quiet", with([](auto& g) { g.limit = 4; })},
      {"\"quiet noinitrd\"", {}},
  };
  for (const row& r : rows) {
    reset_stub_globals();
    option_globals expected = r.expected;
    std::string copy = r.line;
    EXPECT_EQ(apply_command_line_options(r.line.c_str()), EFI_SUCCESS) << r.line;
    EXPECT_EQ(current_globals(), expected) << r.line;
    EXPECT_EQ(r.line, copy) << "the caller's text changed";
    EXPECT_TRUE(fw.pool_blocks().empty()) << r.line;
  }
}

TEST_F(Options, NullTextAndFailedCopy) {
  EXPECT_EQ(apply_command_line_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.count("AllocatePool"), 0u);
  fw.fail_call("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(apply_command_line_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current_globals(), option_globals{});
}

TEST_F(Options, CopyIsAtMost1023Bytes) {
  std::string line = std::string(1018, ' ') + "quiet";  // exactly 1023 bytes
  apply_command_line_options(line.c_str());
  EXPECT_EQ(message_level_limit, 4);
  EXPECT_NE(fw.calls()[0].detail.find("EfiLoaderData, 1024"), std::string::npos);
}

TEST(SplitNextParam, QuotesAndValues) {
  struct row {
    std::string in;
    std::string param;
    const char* value;  // nullptr: no value
    std::string rest;
  };
  const std::vector<row> rows = {
      {"a b", "a", nullptr, "b"},
      {"a=1 b", "a", "1", "b"},
      {"a=\"x y\" b", "a", "x y", "b"},
      {"\"a b\" c", "a b", nullptr, "c"},
      {"\"a=x y\" c", "a", "x y", "c"},
      {"=x", "=x", nullptr, ""},
      {"a=b=c", "a", "b=c", ""},
      {"video=\"efifb:1024x768\"", "video", "efifb:1024x768", ""},
      {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
      {"a   \t b", "a", nullptr, "b"},
      {"last", "last", nullptr, ""},
  };
  for (const row& r : rows) {
    std::vector<char> text(r.in.begin(), r.in.end());
    text.push_back(0);
    char* param;
    char* value;
    char* rest = split_next_param(text.data(), &param, &value);
    EXPECT_EQ(std::string(param), r.param) << r.in;
    if (r.value == nullptr) {
      EXPECT_EQ(value, nullptr) << r.in;
    } else {
      ASSERT_NE(value, nullptr) << r.in;
      EXPECT_EQ(std::string(value), r.value) << r.in;
    }
    EXPECT_EQ(std::string(rest), r.rest) << r.in;
  }
}

TEST(OptionListHasWord, WholeItemsAnywhere) {
  struct row {
    const char* list;
    const char* word;
    bool has;
  };
  const row rows[] = {
      {"debug", "debug", true},          {"novamap,debug", "debug", true},
      {"debug,novamap", "debug", true},  {"debugger", "debug", false},
      {"xdebug", "debug", false},        {"", "debug", false},
      {"a,,debug", "debug", true},       {"deb", "debug", false},
  };
  for (const row& r : rows) EXPECT_EQ(option_list_has_word(r.list, r.word), r.has) << r.list;
}

// The one number parser behind the option values and the graphics request.
TEST(NumberParsers, UnsignedNumberDetectsTheBaseAndStopsAtTheFirstOtherByte) {
  struct row {
    const char* text;
    unsigned base;
    std::uint64_t value;
    std::size_t used;
  };
  const row rows[] = {
      {"1234,", 0, 1234, 4},          {"0x1fK", 0, 0x1f, 4},       {"0XaB", 0, 0xab, 4},
      {"0x", 0, 0, 1},                {"0xg", 0, 0, 1},            {"017", 0, 15, 3},
      {"08", 0, 0, 1},                {"", 0, 0, 0},               {" 5", 0, 0, 0},
      {"-5", 0, 0, 0},                {"+5", 0, 0, 0},             {"0x10", 10, 0, 1},
      {"0755", 10, 755, 4},           {"fF", 16, 0xff, 2},         {"102", 2, 2, 2},
      {"18446744073709551615", 0, ~std::uint64_t{0}, 20},
      {"18446744073709551617", 0, 1, 20},  // past 64 bits: the low 64 bits
  };
  for (const row& r : rows) {
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned_number(r.text, &end, r.base), r.value) << r.text << " base " << r.base;
    EXPECT_EQ(end - r.text, static_cast<std::ptrdiff_t>(r.used)) << r.text << " base " << r.base;
  }
}

TEST(NumberParsers, IntListsRangesAndSizes) {
  std::int32_t values[10] = {};
  const char* end = take_int_list("1,3-5", 10, values);
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(std::vector<std::int32_t>(values + 1, values + 5), (std::vector<std::int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(*end, 0);

  std::int32_t down[10] = {};
  take_int_list("5-3", 10, down);
  EXPECT_EQ(down[0], 0);
  EXPECT_EQ(down[1], 5);

  std::int32_t few[3] = {};
  take_int_list("1,2,3,4", 3, few);
  EXPECT_EQ(few[0], 2);

  std::int32_t counted[1] = {};
  take_int_list("1,0x10,7-9", 0, counted);
  EXPECT_EQ(counted[0], 5);

  std::int32_t neg[4] = {};
  take_int_list("-2,010", 4, neg);
  EXPECT_EQ(neg[0], 2);
  EXPECT_EQ(neg[1], -2);
  EXPECT_EQ(neg[2], 8);

  // A range that runs past the last slot: values[0] counts the values stored, never more
  // than the slots there are.
  struct range_row {
    const char* text;
    std::int32_t count;
    std::vector<std::int32_t> stored;  // values[1..values[0]]
  };
  const range_row ranges[] = {
      {"1-100", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"1,5-100", 4, {1, 5, 6}},
      {"1-5", 3, {1, 2}},
      {"1-3", 3, {1, 2}},
      {"1-3", 4, {1, 2, 3}},
  };
  for (const range_row& r : ranges) {
    std::vector<std::int32_t> slots(static_cast<std::size_t>(r.count), -7);
    take_int_list(r.text, r.count, slots.data());
    ASSERT_EQ(slots[0], static_cast<std::int32_t>(r.stored.size())) << r.text << " in " << r.count;
    EXPECT_EQ(std::vector<std::int32_t>(slots.begin() + 1, slots.begin() + 1 + slots[0]), r.stored)
        << r.text << " in " << r.count;
  }
  std::int32_t all[1] = {};
  take_int_list("1-100", 0, all);
  EXPECT_EQ(all[0], 100);

  // An item without digits gives 0 and stores 0, as a number that was read.
  const char* cursor = "x";
  std::int32_t v = 99;
  EXPECT_EQ(take_int_item(&cursor, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(*cursor, 'x');
  const char* none = nullptr;
  EXPECT_EQ(take_int_item(&none, &v), 0);

  struct size_row {
    const char* text;
    std::uint64_t value;
    std::size_t used;
  };
  const size_row sizes[] = {
      {"4k", 4096, 2},          {"4x", 4, 1},          {"0x10M", 16u << 20, 5},
      {"1G", 1ull << 30, 2},    {"2t", 2ull << 40, 2}, {"1P", 1ull << 50, 2},
      {"1e", 1ull << 60, 2},    {"017", 15, 3},        {"0xg", 0, 1},
  };
  for (const size_row& s : sizes) {
    const char* e = nullptr;
    EXPECT_EQ(parse_size_with_suffix(s.text, &e), s.value) << s.text;
    EXPECT_EQ(e - s.text, static_cast<std::ptrdiff_t>(s.used)) << s.text;
  }
  EXPECT_EQ(parse_size_with_suffix("8m", nullptr), 8u << 20);
}

TEST_F(Options, ReservedFlagClearedByEveryEfiOptionWithAValue) {
  struct row {
    const char* line;
    bool clear;
  };
  const row rows[] = {{"efi=anything", true}, {"efi", false}, {"quiet", false}};
  for (const row& r : rows) {
    option_reserved_flag = 1;
    EXPECT_FALSE(option_reserved_flag_is_clear());
    apply_command_line_options(r.line);
    EXPECT_EQ(option_reserved_flag_is_clear(), r.clear) << r.line;
  }
}

}  // namespace
