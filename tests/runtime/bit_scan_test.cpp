// The zero-bit counts against the host compiler's builtins: a table of edge cases, every
// single-bit and every all-ones-below word, and many pseudo-random words of every bit length.
// A zero word (undefined for the builtins) gives 32 for both counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/runtime.hpp"

namespace {

struct bit_scan_case {
  std::uint32_t value;
  int leading;
  int trailing;
};

TEST(BitScan, EdgeCases) {
  const bit_scan_case cases[] = {
      {0, 32, 32},         {1, 31, 0},          {2, 30, 1},         {3, 30, 0},
      {0x8000, 16, 15},    {0x10000, 15, 16},   {0xFFFF, 16, 0},    {0x00FF0000, 8, 16},
      {0x40000000, 1, 30}, {0x80000000, 0, 31}, {0x80000001, 0, 0}, {0xFFFFFFFF, 0, 0},
      {0x7FFFFFFF, 1, 0},  {0xFFFF0000, 0, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime___clzsi2(c.value), c.leading) << std::hex << c.value;
    EXPECT_EQ(runtime___ctzsi2(c.value), c.trailing) << std::hex << c.value;
  }
}

TEST(BitScan, EveryBitPosition) {
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t single = std::uint32_t{1} << bit;
    const std::uint32_t ones_below = single | (single - 1);
    const std::uint32_t ones_above = ~(single - 1);
    EXPECT_EQ(runtime___clzsi2(single), 31 - bit) << bit;
    EXPECT_EQ(runtime___ctzsi2(single), bit) << bit;
    EXPECT_EQ(runtime___clzsi2(ones_below), 31 - bit) << bit;
    EXPECT_EQ(runtime___ctzsi2(ones_below), 0) << bit;
    EXPECT_EQ(runtime___clzsi2(ones_above), 0) << bit;
    EXPECT_EQ(runtime___ctzsi2(ones_above), bit) << bit;
  }
}

TEST(BitScan, AgainstBuiltins) {
  std::mt19937 random(2024);
  for (int i = 0; i < 200000; ++i) {
    // Shifting both ways spreads the lowest and the highest set bit over every position.
    const std::uint32_t value = (random() >> (random() % 32)) << (random() % 32);
    if (value == 0) {
      continue;
    }
    ASSERT_EQ(runtime___clzsi2(value), __builtin_clz(value)) << std::hex << value;
    ASSERT_EQ(runtime___ctzsi2(value), __builtin_ctz(value)) << std::hex << value;
  }
}

}  // namespace
