// The 64-bit shift and multiply helpers against the host's own operators, for every shift
// count over a set of bit patterns; counts of 64 and more shift everything out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/runtime.hpp"

namespace {

// clang-format off
const std::uint64_t patterns[] = {
    0, 1, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF, 0xFFFFFFFF00000000,
    0x0123456789ABCDEF, 0xFEDCBA9876543210, 0x80000000, 0x7FFFFFFFFFFFFFFF,
};
// clang-format on

TEST(Shift64, EveryCountBelow64MatchesTheOperators) {
  for (std::uint64_t value : patterns) {
    const auto signed_value = static_cast<std::int64_t>(value);
    for (int count = 0; count < 64; ++count) {
      EXPECT_EQ(runtime___aeabi_llsl(value, count), value << count) << value << " << " << count;
      EXPECT_EQ(runtime___aeabi_llsr(value, count), value >> count) << value << " >> " << count;
      EXPECT_EQ(runtime___aeabi_lasr(signed_value, count), signed_value >> count)
          << signed_value << " >> " << count;
    }
  }
}

TEST(Shift64, CountsOf64AndMoreShiftEverythingOut) {
  // As an unsigned count, -1 is very large; it must not shift the other way.
  for (int count : {64, 65, 100, 255, 256, -1}) {
    EXPECT_EQ(runtime___aeabi_llsl(0xFFFFFFFFFFFFFFFF, count), 0u) << count;
    EXPECT_EQ(runtime___aeabi_llsr(0xFFFFFFFFFFFFFFFF, count), 0u) << count;
    // The vacated bits take the sign, so a negative value ends as -1 and a positive one as 0.
    EXPECT_EQ(runtime___aeabi_lasr(-5, count), -1) << count;
    EXPECT_EQ(runtime___aeabi_lasr(0x7FFFFFFFFFFFFFFF, count), 0) << count;
  }
}

TEST(Multiply64, LowHalfOfTheProduct) {
  for (std::uint64_t a : patterns) {
    for (std::uint64_t b : patterns) {
      // Unsigned multiplication wraps modulo 2^64: all ones squared gives 1.
      EXPECT_EQ(runtime___aeabi_lmul(a, b), a * b) << a << " * " << b;
    }
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t a = random(), b = random();
    ASSERT_EQ(runtime___aeabi_lmul(a, b), a * b) << a << " * " << b;
  }
}

}  // namespace
