// strtoul with the C library's meaning. Nothing in the image calls it: its one user is libfdt's
// overlay code, which the image does not link (the EFI stub reads the numbers of its options
// with parse_unsigned_number, which skips no blanks and takes no sign); it is kept so that a
// libfdt call that brings that code in still links.
//
// There is no errno here: an out-of-range value gives ULONG_MAX, an invalid base or a text
// without digits gives 0 with *end = text, and the caller tells them apart through *end.
#include "runtime/runtime.hpp"

#include <limits>

namespace {

constexpr int no_digit = 99;
constexpr int min_base = 2;
constexpr int max_base = 36;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return no_digit;
}

bool hex_prefix(const char* at) {
  return at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && digit_value(at[2]) < 16;
}

}  // namespace

extern "C" unsigned long RUNTIME_NAME(strtoul)(const char* text, char** end, int base) {
  using value_type = unsigned long;
  constexpr value_type max_value = std::numeric_limits<value_type>::max();

  if (end != nullptr) {
    *end = const_cast<char*>(text);
  }
  if (base != 0 && (base < min_base || base > max_base)) {
    return 0;
  }

  const char* at = text;
  while (is_space(*at)) {
    ++at;
  }
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  // "0x" without a hexadecimal digit after it is the number 0 followed by the text "x...".
  if ((base == 0 || base == 16) && hex_prefix(at)) {
    base = 16;
    at += 2;
  } else if (base == 0) {
    base = *at == '0' ? 8 : 10;
  }

  // A digit may be appended while value * base + digit stays within max_value.
  const auto radix = static_cast<value_type>(base);
  const value_type limit = max_value / radix;
  const auto last_digit_limit = static_cast<int>(max_value - limit * radix);

  value_type value = 0;
  bool any_digit = false;
  bool overflow = false;
  for (;; ++at) {
    const int digit = digit_value(*at);
    if (digit >= base) {
      break;
    }
    any_digit = true;
    if (overflow || value > limit || (value == limit && digit > last_digit_limit)) {
      overflow = true;
    } else {
      value = value * radix + static_cast<value_type>(digit);
    }
  }
  if (!any_digit) {
    return 0;
  }
  if (end != nullptr) {
    *end = const_cast<char*>(at);
  }
  if (overflow) {
    return max_value;
  }
  return negative ? 0 - value : value;
}
