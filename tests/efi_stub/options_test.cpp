// The options the stub applies from the command line, the splitting of its parameters, and the
// number parsers of option values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

struct option_globals {
  std::int32_t limit = 7;
  int kaslr = 1, reserved = 0, initrd = 0, chunking = 0, novamap = 0, pci = 0;
  bool operator==(const option_globals&) const = default;
};

std::ostream& operator<<(std::ostream& os, const option_globals& g) {
  return os << "{limit " << g.limit << ", kaslr_off " << g.kaslr << ", reserved " << g.reserved
            << ", initrd_off " << g.initrd << ", chunking_off " << g.chunking << ", no_virtual_map "
            << g.novamap << ", pci_dma_off " << g.pci << "}";
}

option_globals current_globals() {
  return {message_level_limit, kaslr_off,      option_reserved_flag, initrd_off,
          chunking_off,        no_virtual_map, pci_dma_off};
}

class Options : public loaded_stub_test {};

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
      {"quiet --=x noinitrd", with([](auto& g) {
         g.limit = 4;
         g.initrd = 1;
       })},
      {"efi=debug quiet", with([](auto& g) { g.limit = 4; })},
      {"quiet efi=debug", with([](auto& g) { g.limit = 10; })},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma", with([](auto& g) { g.pci = 1; })},
      {"efi=novamap,nochunk efi=debug", with([](auto& g) {
         g.novamap = 1;
         g.chunking = 0;
         g.limit = 10;
       })},
      {"efi=nochunk", with([](auto& g) { g.chunking = 1; })},
      {"efi=novamapx,xnochunk,debugger", {}},
      {"efi", {}},
      {"efi=", {}},
      {"\"efi=novamap,debug\"", with([](auto& g) {
         g.novamap = 1;
         g.limit = 10;
       })},
      {"efi=\"novamap\"", with([](auto& g) { g.novamap = 1; })},
      {"Quiet NOINITRD", {}},
      {long_line, {}},
      {"quiet\xA0noinitrd", with([](auto& g) {
         g.limit = 4;
         g.initrd = 1;
       })},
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
      {"debug", "debug", true},         {"novamap,debug", "debug", true},
      {"debug,novamap", "debug", true}, {"debugger", "debug", false},
      {"xdebug", "debug", false},       {"", "debug", false},
      {"a,,debug", "debug", true},      {"deb", "debug", false},
  };
  for (const row& r : rows) EXPECT_EQ(option_list_has_word(r.list, r.word), r.has) << r.list;
}

TEST(NumberParsers, IntListsRangesAndSizes) {
  std::int32_t values[10] = {};
  const char* end = take_int_list("1,3-5", 10, values);
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(std::vector<std::int32_t>(values + 1, values + 5),
            (std::vector<std::int32_t>{1, 3, 4, 5}));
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
      {"4k", 4096, 2},       {"4x", 4, 1},          {"0x10M", 16u << 20, 5},
      {"1G", 1ull << 30, 2}, {"2t", 2ull << 40, 2}, {"1P", 1ull << 50, 2},
      {"1e", 1ull << 60, 2}, {"017", 15, 3},        {"0xg", 0, 1},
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
