// Integer division for the ARM run-time ABI: ARMv4, ARMv5 and most ARMv7-A cores have no
// divide instruction, so the compiler calls these for every / and % it cannot turn into shifts.
//
// Shift-and-subtract: the divisor is lined up under the numerator's top bit (a leading-zero
// count, which ARMv4 code gets from __clzsi2) and one quotient bit is formed per step, so a
// division costs as many steps as the quotient has bits. Nothing here may use / or %, which
// would call back into this file.
//
// The 32-bit entries return two results in r0 and r1 through a 64-bit return value (the
// procedure-call standard returns 64-bit values in r0:r1, low half first). The 64-bit entries
// need four result registers and live in division_abi.S, which calls divide_u64/divide_s64.
#include "runtime/runtime.hpp"

#include "runtime/fatal_report.hpp"

#include <cstdint>

namespace {

template <typename Unsigned>
struct quotient_and_remainder {
  Unsigned quotient;
  Unsigned remainder;
};

int leading_zeros(std::uint32_t value) { return __builtin_clz(value); }

int leading_zeros(std::uint64_t value) {
  const auto high = static_cast<std::uint32_t>(value >> 32);
  return high != 0 ? __builtin_clz(high) : 32 + __builtin_clz(static_cast<std::uint32_t>(value));
}

// denominator != 0.
template <typename Unsigned>
quotient_and_remainder<Unsigned> divide_unsigned(Unsigned numerator, Unsigned denominator) {
  if (numerator < denominator) {
    return {0, numerator};
  }
  int steps = leading_zeros(denominator) - leading_zeros(numerator);
  Unsigned divisor = denominator << steps;
  Unsigned quotient = 0;
  for (;;) {
    if (numerator >= divisor) {
      numerator -= divisor;
      quotient |= 1;
    }
    if (steps == 0) {
      return {quotient, numerator};
    }
    quotient <<= 1;
    divisor >>= 1;
    --steps;
  }
}

quotient_and_remainder<std::uint32_t> divide_u32_checked(std::uint32_t numerator,
                                                         std::uint32_t denominator) {
  if (denominator == 0) {
    report_divide_by_zero();
  }
  return divide_unsigned(numerator, denominator);
}

// Signed division through the unsigned one: the quotient truncates towards zero and the
// remainder takes the numerator's sign. Magnitudes and signs are taken in unsigned
// arithmetic, so the most negative numerator divided by -1 gives itself, as the hardware
// divide instructions do, instead of overflowing.
template <typename Signed, typename Unsigned>
quotient_and_remainder<Unsigned> divide_signed(Signed numerator, Signed denominator) {
  const bool negative_numerator = numerator < 0;
  const bool negative_denominator = denominator < 0;
  const auto magnitude_n = negative_numerator ? Unsigned{0} - static_cast<Unsigned>(numerator)
                                              : static_cast<Unsigned>(numerator);
  const auto magnitude_d = negative_denominator ? Unsigned{0} - static_cast<Unsigned>(denominator)
                                                : static_cast<Unsigned>(denominator);
  auto result = divide_unsigned(magnitude_n, magnitude_d);
  if (negative_numerator != negative_denominator) {
    result.quotient = Unsigned{0} - result.quotient;
  }
  if (negative_numerator) {
    result.remainder = Unsigned{0} - result.remainder;
  }
  return result;
}

std::uint64_t pack_quotient_and_remainder(quotient_and_remainder<std::uint32_t> result) {
  return (static_cast<std::uint64_t>(result.remainder) << 32) | result.quotient;
}

}  // namespace

extern "C" {

std::uint32_t RUNTIME_NAME(__aeabi_uidiv)(std::uint32_t numerator, std::uint32_t denominator) {
  return divide_u32_checked(numerator, denominator).quotient;
}

std::uint64_t RUNTIME_NAME(__aeabi_uidivmod)(std::uint32_t numerator, std::uint32_t denominator) {
  return pack_quotient_and_remainder(divide_u32_checked(numerator, denominator));
}

std::int32_t RUNTIME_NAME(__aeabi_idiv)(std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) {
    report_divide_by_zero();
  }
  return static_cast<std::int32_t>(
      divide_signed<std::int32_t, std::uint32_t>(numerator, denominator).quotient);
}

std::uint64_t RUNTIME_NAME(__aeabi_idivmod)(std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) {
    report_divide_by_zero();
  }
  return pack_quotient_and_remainder(
      divide_signed<std::int32_t, std::uint32_t>(numerator, denominator));
}

std::uint64_t RUNTIME_NAME(divide_u64)(std::uint64_t numerator, std::uint64_t denominator,
                                       std::uint64_t* remainder) {
  if (denominator == 0) {
    report_divide_by_zero();
  }
  // The common case, 32-bit operands, takes half the work.
  if (((numerator | denominator) >> 32) == 0) {
    const auto narrow = divide_unsigned(static_cast<std::uint32_t>(numerator),
                                        static_cast<std::uint32_t>(denominator));
    *remainder = narrow.remainder;
    return narrow.quotient;
  }
  const auto result = divide_unsigned(numerator, denominator);
  *remainder = result.remainder;
  return result.quotient;
}

std::int64_t RUNTIME_NAME(divide_s64)(std::int64_t numerator, std::int64_t denominator,
                                      std::int64_t* remainder) {
  if (denominator == 0) {
    report_divide_by_zero();
  }
  const auto result = divide_signed<std::int64_t, std::uint64_t>(numerator, denominator);
  *remainder = static_cast<std::int64_t>(result.remainder);
  return static_cast<std::int64_t>(result.quotient);
}

}  // extern "C"
