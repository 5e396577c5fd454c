// The division helpers' C++ logic against the host's own division: tables of edge cases, then
// many pseudo-random operands of every bit length. A zero divisor must end in
// report_divide_by_zero (the host stand-in exits with a known code).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "runtime/runtime.hpp"
#include "tests/runtime/halt_stubs.hpp"

namespace {

// Tables with written-out results cover the boundary and overflow operands, while seeded random
// sweeps take the host's own / and % as the expected results. The sweeps therefore adjust the
// divisor first, because those operators are undefined for a zero divisor and for the smallest
// value divided by -1. The 32-bit divmod entries return both results packed in one 64-bit value,
// which low and high take apart; the 64-bit helpers return the quotient and store the remainder
// through a pointer. Zero divisors are left to the last test, whose calls end their process.
struct u32_case {
  std::uint32_t numerator, denominator, quotient, remainder;
};
struct s32_case {
  std::int32_t numerator, denominator, quotient, remainder;
};
struct u64_case {
  std::uint64_t numerator, denominator, quotient, remainder;
};
struct s64_case {
  std::int64_t numerator, denominator, quotient, remainder;
};

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t s32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t s64_min = std::numeric_limits<std::int64_t>::min();

// The quotient is in the low word and the remainder in the high word: 7 / 2 comes back as
// 0x0000000100000003.
std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Operands whose bit lengths are spread evenly, so that both short and long quotients occur.
template <typename T>
T random_operand(std::mt19937_64& random) {
  // digits leaves out a sign bit, so the signed tests draw an unsigned operand and cast it;
  // drawing a signed type directly would never give a negative value.
  const unsigned bits = std::numeric_limits<T>::digits;
  const auto length = static_cast<unsigned>(random() % (bits + 1));
  // Length 0 needs its own exit, since the shift below would be by 64, which is undefined for a
  // 64-bit value.
  if (length == 0) {
    return 0;
  }
  // Keeps the top `length` bits of the draw: length 5 shifts by 59 and leaves a value from 0 to
  // 31.
  const std::uint64_t value = random() >> (64 - length);
  return static_cast<T>(value);
}

constexpr int random_rounds = 200000;

TEST(UnsignedDivision32, EdgeCases) {
  const u32_case cases[] = {
      {0, 1, 0, 0},
      {1, 1, 1, 0},
      {7, 2, 3, 1},
      {2, 7, 0, 2},
      {u32_max, 1, u32_max, 0},
      {u32_max, u32_max, 1, 0},
      {u32_max - 1, u32_max, 0, u32_max - 1},
      {u32_max, 2, 0x7FFFFFFF, 1},
      {0x80000000, 3, 0x2AAAAAAA, 2},
      {0x80000000, 0x80000001, 0, 0x80000000},
      {0xFFFFFFFF, 0x10000, 0xFFFF, 0xFFFF},
      {4096 * 1000 + 17, 4096, 1000, 17},
      {1000000007, 10, 100000000, 7},
  };
  for (const auto& c : cases) {
    // The plain quotient entry is a separate function from the divmod entry, so each row goes
    // through both.
    EXPECT_EQ(runtime___aeabi_uidiv(c.numerator, c.denominator), c.quotient)
        << c.numerator << " / " << c.denominator;
    const std::uint64_t both = runtime___aeabi_uidivmod(c.numerator, c.denominator);
    EXPECT_EQ(low(both), c.quotient) << c.numerator << " / " << c.denominator;
    EXPECT_EQ(high(both), c.remainder) << c.numerator << " % " << c.denominator;
  }
}

TEST(UnsignedDivision32, RandomOperands) {
  std::mt19937_64 random(1);
  for (int i = 0; i < random_rounds; ++i) {
    const auto n = random_operand<std::uint32_t>(random);
    // The shift binds before the |, so one bit that moves with i is set in the divisor. That rules
    // out zero and regularly forces large divisors: i = 31 sets the top bit.
    const auto d = random_operand<std::uint32_t>(random) | 1u << (i % 32);
    const std::uint64_t both = runtime___aeabi_uidivmod(n, d);
    ASSERT_EQ(low(both), n / d) << n << " / " << d;
    ASSERT_EQ(high(both), n % d) << n << " % " << d;
  }
}

TEST(SignedDivision32, TruncatesTowardsZero) {
  // The remainder takes the numerator's sign: -7 / 2 gives -3 and -1, because -3 * 2 + -1 = -7.
  const s32_case cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {0, -5, 0, 0},
      {s32_min, 1, s32_min, 0},
      {s32_min, -1, s32_min, 0},  // overflows: gives the numerator, like a hardware divide
      {s32_min, 2, s32_min / 2, 0},
      {s32_min, s32_min, 1, 0},
      {s32_min + 1, s32_min, 0, s32_min + 1},
      {0x7FFFFFFF, -1, -0x7FFFFFFF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime___aeabi_idiv(c.numerator, c.denominator), c.quotient)
        << c.numerator << " / " << c.denominator;
    const std::uint64_t both = runtime___aeabi_idivmod(c.numerator, c.denominator);
    // The words come back unsigned; a remainder of -1 arrives as 0xFFFFFFFF and has to be cast
    // before comparing.
    EXPECT_EQ(static_cast<std::int32_t>(low(both)), c.quotient);
    EXPECT_EQ(static_cast<std::int32_t>(high(both)), c.remainder)
        << c.numerator << " % " << c.denominator;
  }
}

TEST(SignedDivision32, RandomOperands) {
  std::mt19937_64 random(2);
  for (int i = 0; i < random_rounds; ++i) {
    const auto n = static_cast<std::int32_t>(random_operand<std::uint32_t>(random));
    auto d = static_cast<std::int32_t>(random_operand<std::uint32_t>(random));
    // Either pair would make the host's n / d in the assertions undefined, so the divisor is
    // replaced; the overflowing pair is covered by the table above.
    if (d == 0 || (n == s32_min && d == -1)) {
      d = 3;
    }
    const std::uint64_t both = runtime___aeabi_idivmod(n, d);
    ASSERT_EQ(static_cast<std::int32_t>(low(both)), n / d) << n << " / " << d;
    ASSERT_EQ(static_cast<std::int32_t>(high(both)), n % d) << n << " % " << d;
  }
}

TEST(UnsignedDivision64, EdgeCases) {
  const u64_case cases[] = {
      {0, 1, 0, 0},
      {u64_max, 1, u64_max, 0},
      {u64_max, u64_max, 1, 0},
      {u64_max, 2, u64_max / 2, 1},
      {u64_max, 0x100000000, 0xFFFFFFFF, 0xFFFFFFFF},
      {0x100000000, 0x100000001, 0, 0x100000000},  // 32-bit-looking low words, 64-bit values
      {0x100000000, 1, 0x100000000, 0},
      {5, 0x100000000, 0, 5},  // numerator fits 32 bits, divisor does not
      {0xFFFFFFFF, 0x1FFFFFFFF, 0, 0xFFFFFFFF},
      {0x123456789ABCDEF0, 0x1000, 0x123456789ABCD, 0xEF0},
      {0x8000000000000000, 3, 0x2AAAAAAAAAAAAAAA, 2},
  };
  for (const auto& c : cases) {
    // Starting from zero for each row keeps the previous row's remainder from passing as this
    // one's.
    std::uint64_t remainder = 0;
    EXPECT_EQ(runtime_divide_u64(c.numerator, c.denominator, &remainder), c.quotient)
        << c.numerator << " / " << c.denominator;
    EXPECT_EQ(remainder, c.remainder) << c.numerator << " % " << c.denominator;
  }
}

TEST(UnsignedDivision64, RandomOperands) {
  std::mt19937_64 random(3);
  for (int i = 0; i < random_rounds; ++i) {
    const auto n = random_operand<std::uint64_t>(random);
    // The shifted one must be 64 bits wide, because the count goes up to 63.
    const auto d = random_operand<std::uint64_t>(random) | std::uint64_t{1} << (i % 64);
    std::uint64_t remainder = 0;
    ASSERT_EQ(runtime_divide_u64(n, d, &remainder), n / d) << n << " / " << d;
    ASSERT_EQ(remainder, n % d) << n << " % " << d;
  }
}

TEST(SignedDivision64, TruncatesTowardsZero) {
  // 0x80000000 is an unsigned 32-bit literal whose negation would stay positive, hence the
  // explicit int64_t. 0x100000001 needs no such help, as it already has a signed 64-bit type.
  const s64_case cases[] = {
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {s64_min, -1, s64_min, 0},  // overflows: gives the numerator
      {s64_min, s64_min, 1, 0},
      {s64_min, 0x100000000, -std::int64_t{0x80000000}, 0},
      {-0x100000001, 0x100000000, -1, -1},
  };
  for (const auto& c : cases) {
    std::int64_t remainder = 0;
    EXPECT_EQ(runtime_divide_s64(c.numerator, c.denominator, &remainder), c.quotient)
        << c.numerator << " / " << c.denominator;
    EXPECT_EQ(remainder, c.remainder) << c.numerator << " % " << c.denominator;
  }
}

TEST(SignedDivision64, RandomOperands) {
  std::mt19937_64 random(4);
  for (int i = 0; i < random_rounds; ++i) {
    const auto n = static_cast<std::int64_t>(random_operand<std::uint64_t>(random));
    auto d = static_cast<std::int64_t>(random_operand<std::uint64_t>(random));
    // Same exclusions as in the 32-bit sweep: the host division must be defined for every pair
    // that is compared.
    if (d == 0 || (n == s64_min && d == -1)) {
      d = 7;
    }
    std::int64_t remainder = 0;
    ASSERT_EQ(runtime_divide_s64(n, d, &remainder), n / d) << n << " / " << d;
    ASSERT_EQ(remainder, n % d) << n << " % " << d;
  }
}

using DivisionByZero = testing::Test;

TEST_F(DivisionByZero, EveryEntryHaltsThroughTheReport) {
  // EXPECT_EXIT runs its statement in a child process and passes only if that process ends with
  // this code and its stderr matches the message.
  const auto halted = testing::ExitedWithCode(runtime_test::halted_exit_code);
  const char* message = "Attempting division by 0!";
  std::uint64_t u = 0;
  std::int64_t s = 0;
  EXPECT_EXIT(runtime___aeabi_uidiv(1, 0), halted, message);
  // A zero numerator must not take a short cut around the divisor check: 0 / 0 has to halt as
  // well.
  EXPECT_EXIT(runtime___aeabi_uidivmod(0, 0), halted, message);
  EXPECT_EXIT(runtime___aeabi_idiv(-1, 0), halted, message);
  EXPECT_EXIT(runtime___aeabi_idivmod(s32_min, 0), halted, message);
  EXPECT_EXIT(runtime_divide_u64(u64_max, 0, &u), halted, message);
  EXPECT_EXIT(runtime_divide_s64(s64_min, 0, &s), halted, message);
}

}  // namespace
