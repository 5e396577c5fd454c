// The console printer: message levels against the limits the options set, the 255-byte text,
// and the UTF-16 hand-overs to the console.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "efi_stub/options.hpp"
#include "efi_stub/print.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

class PrintMessage : public loaded_stub_test {};

TEST_F(PrintMessage, LevelsAgainstLimits) {
  struct row {
    std::int32_t limit;
    const char* format;
    const char* printed;  // nullptr: suppressed
    std::int32_t result;
  };
  // clang-format off
  const row rows[] = {
      {7, "\x01" "7DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", nullptr, 0},
      {10, "\x01" "7DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
       "EFI stub: DEBUG: image addr == 0x1000, reserve_addr == 0x2000\n", 52},
      {4, "\x01" "4WARNING: w\n", nullptr, 0},
      {4, "\x01" "3ERROR: e\n", "EFI stub: ERROR: e\n", 9},
      {7, "\x01" "6info\n", "EFI stub: info\n", 5},
      {4, "\x01" "6info\n", nullptr, 0},
      {7, "\x01" "0zero\n", "EFI stub: zero\n", 5},
      {4, "\x01" "cplain\n", "plain\n", 6},
      {10, "\x01" "cplain\n", "plain\n", 6},
      {4, "Available graphics modes are 0-%u\n", "Available graphics modes are 0-4096\n", 36},
      {7, "\x01" "6", "EFI stub: ", 0},
  };
  // clang-format on
  for (const row& r : rows) {
    fw.clear_console();
    message_level_limit = r.limit;
    std::int32_t result = print_message(r.format, 0x1000u, 0x2000u);
    EXPECT_EQ(fw.console_text(), r.printed ? r.printed : "") << r.format;
    EXPECT_EQ(result, r.result) << r.format;
  }
}

// Each level's helper prints what the marked form prints, hand-over by hand-over: at every
// limit that the options set, and around the 255-byte edge, where the level's word counts
// towards the text and a character is either written whole or not at all.
TEST_F(PrintMessage, LevelHelpersPrintWhatTheMarkedFormPrints) {
  using helper = void (*)(const char* format, const void* argument);
  struct level_row {
    const char* marker_and_word;
    helper print;
  };
  // clang-format off
  const level_row levels[] = {
      {"\x01" "3ERROR: ", [](const char* f, const void* a) { print_error(f, a); }},
      {"\x01" "4WARNING: ", [](const char* f, const void* a) { print_warning(f, a); }},
      {"\x01" "6", [](const char* f, const void* a) { print_info(f, a); }},
      {"\x01" "7DEBUG: ", [](const char* f, const void* a) { print_debug(f, a); }},
  };
  // clang-format on
  struct text_row {
    const char* format;
    std::string narrow;
    std::u16string wide;
  };
  std::vector<text_row> texts;
  texts.push_back({"Failed: %s\n", "x", u""});
  for (std::size_t length : {238u, 245u, 246u, 247u, 248u, 249u, 255u, 300u})
    texts.push_back({"%s", std::string(length, 'a'), u""});
  for (std::size_t length : {243u, 244u, 245u, 246u, 247u})
    texts.push_back({"%ls", "", std::u16string(length, u'a') + u"\u20AC\u20AC"});
  for (std::int32_t limit : {4, 7, 10}) {
    for (const level_row& level : levels) {
      for (const text_row& text : texts) {
        const void* argument = text.wide.empty() ? static_cast<const void*>(text.narrow.c_str())
                                                 : static_cast<const void*>(text.wide.c_str());
        message_level_limit = limit;
        fw.clear_console();
        print_message((std::string(level.marker_and_word) + text.format).c_str(), argument);
        const std::vector<std::u16string> marked = fw.console_handovers();
        fw.clear_console();
        level.print(text.format, argument);
        EXPECT_EQ(fw.console_handovers(), marked)
            << "limit " << limit << ", " << level.marker_and_word + 2 << text.format << " of "
            << text.narrow.size() + text.wide.size();
      }
    }
  }
}

TEST_F(PrintMessage, UnknownMarkerIsPrintedWhole) {
  print_message(
      "\x01"
      "9x\n");
  EXPECT_EQ(fw.console_units(), std::u16string(u"\x0001"
                                               u"9x\r\n"));
}

TEST_F(PrintMessage, TextOf255BytesFitsAnd256IsTruncated) {
  std::string text255(255, 'a');
  EXPECT_EQ(print_message("%s", text255.c_str()), 255);
  EXPECT_EQ(fw.console_text(), text255);
  fw.clear_console();
  std::string text256(256, 'b');
  EXPECT_EQ(print_message("\x01"
                          "3%s",
                          text256.c_str()),
            -1);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'b') + "[Message truncated]\n");
}

TEST_F(PrintMessage, DirectiveItDoesNotKnowEndsTheText) {
  EXPECT_EQ(print_message("\x01"
                          "3ERROR: %d then %q and more\n",
                          5),
            14);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: 5 then ");
}

TEST_F(PrintMessage, OutputFailuresAreIgnored) {
  fw.fail_call("OutputString", 1, EFI_DEVICE_ERROR);
  print_message(
      "\x01"
      "3ERROR: x\n");
  EXPECT_EQ(fw.console_text(), "ERROR: x\n");  // the prefix went to the failed call
}

// ---------------------------------------------------------------------------------------------

class ConsoleOutput : public PrintMessage {};

TEST_F(ConsoleOutput, Utf8BecomesUtf16WithCarriageReturns) {
  struct row {
    std::string in;
    std::u16string out;
  };
  const std::vector<row> rows = {
      {"a\nb", u"a\r\nb"},
      {"\r\n", u"\r\r\n"},
      {bytes({0xC3, 0xA9}), u"\u00E9"},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00"},
      {bytes({0xC0, 0x80}), u"\u00C0\u0080"},
      {bytes({0xED, 0xA0, 0x80}), u"\u00ED\u00A0\u0080"},
      {bytes({0xE2, 0x82}), u"\u00E2\u0082"},
      {bytes({0xF4, 0x90, 0x80, 0x80}), u"\u00F4\u0090\u0080\u0080"},
      {bytes({0xF8, 0x41}), u"\u00F8A"},
      {bytes({0xE0, 0x9F, 0xBF}), u"\u00E0\u009F\u00BF"},
      {bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF"},
      {"", u""},
  };
  for (const row& r : rows) {
    fw.clear_console();
    console_output_utf8(r.in.c_str());
    EXPECT_EQ(fw.console_units(), r.out) << r.in;
  }
  fw.clear_console();
  console_output_utf8("");
  EXPECT_TRUE(fw.console_handovers().empty());
}

TEST_F(ConsoleOutput, HandsOverAtMost127UnitsAndNeverSplitsPairs) {
  console_output_utf8(std::string(300, 'x').c_str());
  ASSERT_EQ(fw.console_handovers().size(), 3u);
  EXPECT_EQ(fw.console_handovers()[0].size(), 126u);
  EXPECT_EQ(fw.console_handovers()[1].size(), 126u);
  EXPECT_EQ(fw.console_handovers()[2].size(), 48u);

  fw.clear_console();
  console_output_utf8((std::string(125, 'x') + "\n" + "y").c_str());
  ASSERT_EQ(fw.console_handovers().size(), 2u);
  EXPECT_EQ(fw.console_handovers()[0].size(), 127u);
  EXPECT_EQ(fw.console_handovers()[0].substr(125), u"\r\n");

  fw.clear_console();
  console_output_utf8((std::string(125, 'x') + bytes({0xF0, 0x9F, 0x98, 0x80})).c_str());
  ASSERT_EQ(fw.console_handovers().size(), 1u);
  EXPECT_EQ(fw.console_handovers()[0].size(), 127u);
}

}  // namespace
