// The formatter: conversions, flags, widths and precisions, the count and the size limit, and
// UTF-16 text within a unit limit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/format.hpp"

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
      {fmt(0, "abcdef"), "", 6},          {fmt(4, "abcdef"), "abc", 6},
      {fmt(1, "abcdef"), "", 6},          {fmt(7, "abcdef"), "abcdef", 6},
      {fmt(256, "ab%fcd", 1.0), "ab", 2}, {fmt(4, "%ls", a_e), bytes({0x61, 0xC3, 0xA9}), 3},
      {fmt(3, "%ls", a_e), "a", 3},       {fmt(3, "%5d", 42), "  ", 5},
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
  // clang-format off
  const char* flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+0#"};
  const char* widths[] = {"", "1", "5", "12", "25"};
  const char* precisions[] = {"", ".", ".0", ".1", ".3", ".12", ".22"};
  const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  const long long values[] = {0, 1, -1, 7, 8, 42, -42, 255, 9999, 10000, 65535, 65536,
                              INT_MAX, INT_MIN, 4294967295ll, 99999999999ll, -99999999999ll,
                              LLONG_MAX, LLONG_MIN};
  // clang-format on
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
              std::string format =
                  std::string("%") + flags + width + precision + (wide ? "ll" : "") + conversion;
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

}  // namespace
