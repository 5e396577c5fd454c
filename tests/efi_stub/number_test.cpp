// The number parser behind the option values and the graphics request.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "efi_stub/number.hpp"

namespace {

// The one number parser behind the option values and the graphics request.
TEST(NumberParsers, UnsignedNumberDetectsTheBaseAndStopsAtTheFirstOtherByte) {
  struct row {
    const char* text;
    unsigned base;
    std::uint64_t value;
    std::size_t used;
  };
  const row rows[] = {
      {"1234,", 0, 1234, 4},
      {"0x1fK", 0, 0x1f, 4},
      {"0XaB", 0, 0xab, 4},
      {"0x", 0, 0, 1},
      {"0xg", 0, 0, 1},
      {"017", 0, 15, 3},
      {"08", 0, 0, 1},
      {"", 0, 0, 0},
      {" 5", 0, 0, 0},
      {"-5", 0, 0, 0},
      {"+5", 0, 0, 0},
      {"0x10", 10, 0, 1},
      {"0755", 10, 755, 4},
      {"fF", 16, 0xff, 2},
      {"102", 2, 2, 2},
      {"18446744073709551615", 0, ~std::uint64_t{0}, 20},
      {"18446744073709551617", 0, 1, 20},  // past 64 bits: the low 64 bits
  };
  for (const row& r : rows) {
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned_number(r.text, &end, r.base), r.value) << r.text << " base " << r.base;
    EXPECT_EQ(end - r.text, static_cast<std::ptrdiff_t>(r.used)) << r.text << " base " << r.base;
  }
}

}  // namespace
