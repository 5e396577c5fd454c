// 64-bit shifts and multiply for the ARM run-time ABI. GCC emits these inline for ARM state,
// but objects from other compilers call them. Each is written on 32-bit halves so that the
// compiler cannot turn the body back into a call of the routine itself.
#include "runtime/runtime.hpp"

#include <cstdint>

namespace {

constexpr int word_bits = 32;
constexpr int long_bits = 64;

struct halves {
  std::uint32_t low;
  std::uint32_t high;
};

halves split(std::uint64_t value) {
  return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> word_bits)};
}

std::uint64_t join(halves value) {
  return (static_cast<std::uint64_t>(value.high) << word_bits) | value.low;
}

}  // namespace

extern "C" {

std::uint64_t RUNTIME_NAME(__aeabi_llsl)(std::uint64_t value, int count) {
  const auto [low, high] = split(value);
  const auto n = static_cast<unsigned>(count);
  if (n >= long_bits) {
    return 0;
  }
  if (n >= word_bits) {
    return join({0, low << (n - word_bits)});
  }
  if (n == 0) {
    return value;
  }
  return join({low << n, (high << n) | (low >> (word_bits - n))});
}

std::uint64_t RUNTIME_NAME(__aeabi_llsr)(std::uint64_t value, int count) {
  const auto [low, high] = split(value);
  const auto n = static_cast<unsigned>(count);
  if (n >= long_bits) {
    return 0;
  }
  if (n >= word_bits) {
    return join({high >> (n - word_bits), 0});
  }
  if (n == 0) {
    return value;
  }
  return join({(low >> n) | (high << (word_bits - n)), high >> n});
}

std::int64_t RUNTIME_NAME(__aeabi_lasr)(std::int64_t value, int count) {
  const auto [low, high] = split(static_cast<std::uint64_t>(value));
  const auto signed_high = static_cast<std::int32_t>(high);
  const auto sign_fill = static_cast<std::uint32_t>(signed_high >> (word_bits - 1));
  const auto n = static_cast<unsigned>(count);
  if (n >= long_bits) {
    return static_cast<std::int64_t>(join({sign_fill, sign_fill}));
  }
  if (n >= word_bits) {
    const auto shifted = static_cast<std::uint32_t>(signed_high >> (n - word_bits));
    return static_cast<std::int64_t>(join({shifted, sign_fill}));
  }
  if (n == 0) {
    return value;
  }
  const auto shifted_high = static_cast<std::uint32_t>(signed_high >> n);
  return static_cast<std::int64_t>(join({(low >> n) | (high << (word_bits - n)), shifted_high}));
}

// The low 64 bits of the product: low x low in full, the cross products only in the high word.
std::uint64_t RUNTIME_NAME(__aeabi_lmul)(std::uint64_t left, std::uint64_t right) {
  const auto a = split(left);
  const auto b = split(right);
  const std::uint64_t low_product = static_cast<std::uint64_t>(a.low) * b.low;
  const auto result = split(low_product);
  return join({result.low, result.high + a.low * b.high + a.high * b.low});
}

}  // extern "C"
