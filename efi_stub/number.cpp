#include "efi_stub/number.hpp"

namespace {

// Any value of 16 or more is a digit of no base that the parser takes.
unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

}  // namespace

std::uint64_t parse_unsigned_number(const char* text, const char** end, unsigned base) {
  const char* p = text;
  if (base == 0) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  }
  std::uint64_t value = 0;
  for (unsigned d; (d = digit_value(*p)) < base; ++p) value = value * base + d;
  *end = p;
  return value;
}
