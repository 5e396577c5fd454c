// The formatter and the console printer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "efi_stub/format.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/print.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

struct formatted {
  std::string text;
  std::uint32_t count;
};

template <typename... Args>
formatted fmt(std::uint32_t size, const char* format, Args... args) {
  std::vector<char> buffer(size + 8, '#');
  std::uint32_t count = format_message_to(buffer.data(), size, format, args...);
  for (std::size_t i = size; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], '#') << "stored past size for " << format;
  if (size == 0) return {std::string(), count};
  return {std::string(buffer.data()), count};
}

template <typename... Args>
std::string f(const char* format, Args... args) {
  return fmt(256, format, args...).text;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

struct format_case {
  std::string got;
  std::string expected;
};

TEST(FormatMessage, ConversionsFlagsWidthsAndPrecisions) {
  const CHAR16 mixed[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
  const CHAR16 lone_high[] = {0xD83D, u'A', 0};
  const CHAR16 lone_low[] = {0xDC00, 0};
  const std::vector<format_case> cases = {
      {f("%5d", 42), "   42"},
      {f("%-5d", 42), "42   "},
      {f("%05d", -42), "-0042"},
      {f("%+d", 5), "+5"},
      {f("% d", 5), " 5"},
      {f("%+ d", 5), "+5"},
      {f("% +d", 5), "+5"},
      {f("%i", -7), "-7"},
      {f("%.0d", 0), ""},
      {f("%d", 0), "0"},
      {f("%#x", 0), "0x0"},
      {f("%#.0x", 0), ""},
      {f("%#o", 0), "0"},
      {f("%#o", 8), "010"},
      {f("%#.3o", 8), "010"},
      {f("%#.0o", 0), "0"},
      {f("%o", 8), "10"},
      {f("%x", 255), "ff"},
      {f("%X", 255), "FF"},
      {f("%#X", 255), "0XFF"},
      {f("%#08x", 255), "0x0000ff"},
      {f("%lx", 0x80000009u), "80000009"},
      {f("%p", 0x1234), "00001234"},
      {f("%#p", 0x1234), "0x00001234"},
      {f("%10p", 0x1234), "  00001234"},
      {f("%llu", ULLONG_MAX), "18446744073709551615"},
      {f("%lld", LLONG_MIN), "-9223372036854775808"},
      {f("%llx", 0x123456789abcdef0ull), "123456789abcdef0"},
      {f("%llo", ULLONG_MAX), "1777777777777777777777"},
      {f("%llu", 10000000000000000ull), "10000000000000000"},
      {f("%llu", 9999999999999999999ull), "9999999999999999999"},
      {f("%u", 4294967295u), "4294967295"},
      {f("%d", INT_MIN), "-2147483648"},
      {f("%hhd", 255), "-1"},
      {f("%hhu", 0x1FF), "255"},
      {f("%hu", 0x12345), "9029"},
      {f("%hd", 0x8000), "-32768"},
      {f("%.0hhu", 0), ""},
      {f("%.0hhu", 24), "24"},
      {f("%08.3d", 42), "     042"},
      {f("%-08d", 42), "42      "},
      {f("%*d", 5, 42), "   42"},
      {f("%-*d", 5, 42), "42   "},
      {f("%*d", -5, 42), "42   "},
      {f("%.*d", 3, 7), "007"},
      {f("%.*d", -1, 0), "0"},
      {f("%0*d", 4, 7), "0007"},
      {f("%0.*d", -1, 7), "7"},
      {f("%.*s", -1, "whole"), "whole"},
      {f("%.3s", "abcdef"), "abc"},
      {f("%+u", 5), "5"},
      {f("% u", 5), "5"},
      {f("%#u", 5), "5"},
      {f("%#d", 5), "5"},
      {f("%08s", "ab"), "      ab"},
      {f("%-4s|", "ab"), "ab  |"},
      {f("%s", static_cast<const char*>(nullptr)), "(null)"},
      {f("%.5s", static_cast<const char*>(nullptr)), ""},
      {f("%.6s", static_cast<const char*>(nullptr)), "(null)"},
      {f("%ls", static_cast<const CHAR16*>(nullptr)), "(null)"},
      {f("%.5ls", static_cast<const CHAR16*>(nullptr)), ""},
      {f("%ls", mixed), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
      {f("%.4ls", mixed), bytes({0xC3, 0xA9})},
      {f("%.5ls", mixed), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {f("%.8ls", mixed), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {f("%.9ls", mixed), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
      {f("%ls", lone_high), bytes({0xEF, 0xBF, 0xBD, 0x41})},
      {f("%ls", lone_low), bytes({0xEF, 0xBF, 0xBD})},
      {f("%4ls|", lone_low), bytes({0x20, 0xEF, 0xBF, 0xBD, '|'})},
      {f("%lc", 0x00E9), bytes({0xC3, 0xA9})},
      {f("%lc", 0), ""},
      {f("%c", 0x141), "A"},
      {f("%3c|", 'z'), "  z|"},
      {f("%05c", 'z'), "    z"},
      {f("ab%fcd", 1.0), "ab"},
      {f("ab%5%cd"), "ab"},
      {f("ab%"), "ab"},
      {f("ab%zu", 1), "ab"},
      {f("1%%2"), "1%2"},
      {f("%s=%u.", "x", 3u), "x=3."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(FormatMessage, CountIsTheWholeTextAndStoresStopAtSize) {
  struct row {
    formatted got;
    std::string text;
    std::uint32_t count;
  };
  const CHAR16 a_e[] = {u'a', 0x00E9, 0};
  const std::vector<row> rows = {
      {fmt(0, "abcdef"), "", 6},
      {fmt(4, "abcdef"), "abc", 6},
      {fmt(1, "abcdef"), "", 6},
      {fmt(7, "abcdef"), "abcdef", 6},
      {fmt(256, "ab%fcd", 1.0), "ab", 2},
      {fmt(4, "%ls", a_e), bytes({0x61, 0xC3, 0xA9}), 3},
      {fmt(3, "%ls", a_e), "a", 3},
      {fmt(3, "%5d", 42), "  ", 5},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].got.text, rows[i].text) << "row " << i;
    EXPECT_EQ(rows[i].got.count, rows[i].count) << "row " << i;
  }
}

TEST(FormatMessage, MultiByteCharacterNeverSplitAtTheEnd) {
  // A three-byte character that would end on the last byte is left out whole, and the byte
  // where it would have begun holds the terminating NUL.
  const CHAR16 euro[] = {u'x', 0x20AC, 0};
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(format_message_to(buffer, 4, "%ls", euro), 4u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(buffer[1], 0);
}

// The integer conversions agree with the C library's wherever the two are meant to agree: every
// combination of flags, width and precision over values at the edges of each width. (They
// differ on purpose for '#' with x or X and the value 0, which prints "0x0" here.)
TEST(FormatMessage, IntegersAgreeWithTheCLibrary) {
  const char* flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+0#"};
  const char* widths[] = {"", "1", "5", "12", "25"};
  const char* precisions[] = {"", ".", ".0", ".1", ".3", ".12", ".22"};
  const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  const long long values[] = {0, 1, -1, 7, 8, 42, -42, 255, 9999, 10000, 65535, 65536,
                              INT_MAX, INT_MIN, 4294967295ll, 99999999999ll, -99999999999ll,
                              LLONG_MAX, LLONG_MIN};
  int checked = 0;
  for (const char* flags : flag_sets)
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (char conversion : conversions)
          for (long long value : values)
            for (bool wide : {false, true}) {
              bool hex = conversion == 'x' || conversion == 'X';
              long long passed = wide ? value : static_cast<int>(value);
              if (hex && passed == 0 && std::strchr(flags, '#') != nullptr) continue;
              std::string format = std::string("%") + flags + width + precision +
                                   (wide ? "ll" : "") + conversion;
              char expected[128];
              char got[128];
              if (wide) {
                std::snprintf(expected, sizeof expected, format.c_str(), value);
                format_message_to(got, sizeof got, format.c_str(), value);
              } else {
                int narrow = static_cast<int>(value);
                std::snprintf(expected, sizeof expected, format.c_str(), narrow);
                format_message_to(got, sizeof got, format.c_str(), narrow);
              }
              ASSERT_STREQ(got, expected) << format << " of " << value;
              ++checked;
            }
  EXPECT_GT(checked, 100000);
}

TEST(FormatUtf16Bounded, StopsAtTheUnitLimitWithoutANul) {
  // Two units, no NUL after them: the third unit must never be read.
  std::vector<CHAR16> units = {u'o', u'k'};
  char buffer[8];
  EXPECT_EQ(format_utf16_bounded(buffer, sizeof buffer, units.data(), units.size(), 7), 2u);
  EXPECT_STREQ(buffer, "ok");
  const CHAR16 high_last[] = {u'a', 0xD83D};
  EXPECT_EQ(format_utf16_bounded(buffer, sizeof buffer, high_last, 2, 1), 1u);
  EXPECT_STREQ(buffer, "a");
}

// ---------------------------------------------------------------------------------------------

class PrintMessage : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }
  fake::firmware fw;
};

TEST_F(PrintMessage, LevelsAgainstLimits) {
  struct row {
    std::int32_t limit;
    const char* format;
    const char* printed;  // nullptr: suppressed
    std::int32_t result;
  };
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
  const level_row levels[] = {
      {"\x01" "3ERROR: ", [](const char* f, const void* a) { print_error(f, a); }},
      {"\x01" "4WARNING: ", [](const char* f, const void* a) { print_warning(f, a); }},
      {"\x01" "6", [](const char* f, const void* a) { print_info(f, a); }},
      {"\x01" "7DEBUG: ", [](const char* f, const void* a) { print_debug(f, a); }},
  };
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
  print_message("\x01" "9x\n");
  EXPECT_EQ(fw.console_units(), std::u16string(u"\x0001" u"9x\r\n"));
}

TEST_F(PrintMessage, TextOf255BytesFitsAnd256IsTruncated) {
  std::string text255(255, 'a');
  EXPECT_EQ(print_message("%s", text255.c_str()), 255);
  EXPECT_EQ(fw.console_text(), text255);
  fw.clear_console();
  std::string text256(256, 'b');
  EXPECT_EQ(print_message("\x01" "3%s", text256.c_str()), -1);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: " + std::string(255, 'b') + "[Message truncated]\n");
}

TEST_F(PrintMessage, DirectiveItDoesNotKnowEndsTheText) {
  EXPECT_EQ(print_message("\x01" "3ERROR: %d then %q and more\n", 5), 14);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: 5 then ");
}

TEST_F(PrintMessage, OutputFailuresAreIgnored) {
  fw.fail_call("OutputString", 1, EFI_DEVICE_ERROR);
  print_message("\x01" "3ERROR: x\n");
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
