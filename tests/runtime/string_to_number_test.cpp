// strtoul against the C library's, value and end position, for every base that the cases use.
// unsigned long is 64 bits on the host: the 32-bit limits of the target are checked by the
// target self-test (tests/runtime/target).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace {

struct conversion {
  std::string text;
  int base;
};

const conversion conversions[] = {
    {"0", 0},
    {"123", 0},
    {"123abc", 0},
    {"  \t\n\v\f\r42", 0},  // leading white space of every kind
    {"+7", 0},
    {"-1", 0},  // negated in unsigned arithmetic
    {"-0x10", 0},
    {"0x1F", 0},
    {"0X1f", 0},
    {"0x", 0},  // "0" followed by "x"
    {"0xg", 0},
    {"0x", 16},
    {"017", 0},
    {"08", 0},  // octal: the 8 ends the number
    {"0", 8},
    {"0x10", 10},
    {"0x10", 16},
    {"10", 16},
    {"ff", 16},
    {"10", 2},
    {"2", 2},  // no digit of the base
    {"zZ", 36},
    {"z", 35},
    {"", 0},
    {"   ", 0},
    {"-", 0},
    {"+ 5", 0},
    {"18446744073709551615", 0},  // the largest value
    {"18446744073709551616", 0},  // one above: out of range
    {"99999999999999999999999", 10},
    {"0xFFFFFFFFFFFFFFFF", 0},
    {"0x10000000000000000", 0},
    {"-18446744073709551615", 0},
    {"-18446744073709551616", 0},
    {"1777777777777777777777", 0},  // octal, largest
    {"2000000000000000000000", 0},  // octal, out of range
    {"4294967296", 0},
};

TEST(Strtoul, MatchesTheCLibraryInValueAndEnd) {
  for (const auto& c : conversions) {
    const std::vector<char> text(c.text.c_str(), c.text.c_str() + c.text.size() + 1);
    char* expected_end = nullptr;
    char* end = nullptr;
    const unsigned long expected = std::strtoul(text.data(), &expected_end, c.base);
    EXPECT_EQ(runtime_strtoul(text.data(), &end, c.base), expected)
        << "'" << c.text << "' base " << c.base;
    EXPECT_EQ(end - text.data(), expected_end - text.data())
        << "'" << c.text << "' base " << c.base;
  }
}

TEST(Strtoul, AcceptsANullEndPointer) { EXPECT_EQ(runtime_strtoul("0x2a", nullptr, 0), 42u); }

TEST(Strtoul, InvalidBaseConvertsNothing) {
  const char text[] = "11";
  for (int base : {-1, 1, 37, 100}) {
    char* end = nullptr;
    EXPECT_EQ(runtime_strtoul(text, &end, base), 0u) << base;
    EXPECT_EQ(end, text) << base;
  }
}

}  // namespace
