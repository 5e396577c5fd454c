#include "xz.hpp"

namespace {

constexpr std::uint32_t crc32_polynomial = 0xEDB88320;  // reflected IEEE 802.3

// Below this, one chain of table lookups is as fast as any split.
constexpr std::uint32_t crc32_split_minimum = 1024;
constexpr std::uint32_t crc32_lanes = 4;

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order (bit 31 is
// x^0).
std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ crc32_polynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial: the operator that moves a CRC past `bytes` bytes.
std::uint32_t bytes_operator(std::uint32_t bytes) {
  std::uint32_t result = 1u << 31;  // x^0
  std::uint32_t power = 1u << 23;   // x^8
  for (; bytes != 0; bytes >>= 1) {
    if (bytes & 1) result = multiply_modulo(power, result);
    power = multiply_modulo(power, power);
  }
  return result;
}

// The CRC of A followed by B, from the CRC of A (with any start value) and the plain CRC of B.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint32_t length_b) {
  return multiply_modulo(bytes_operator(length_b), crc_a) ^ crc_b;
}

}  // namespace

// Built at run time rather than kept as a constant: the table lives in the image's
// zero-filled area, so it costs no file bytes.
std::uint32_t crc32_lookup[256];

void crc32_build_table() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
    crc32_lookup[i] = c;
  }
}

// One table lookup per byte. Each lookup waits for the one before it, so a long buffer is
// taken as four quarters whose chains run interleaved, and the four CRCs are joined at the
// end; the result is the same as that of one chain.
std::uint32_t crc32_update(const std::uint8_t* data, std::uint32_t length, std::uint32_t crc) {
  const std::uint32_t* const table = crc32_lookup;
  if (length >= crc32_split_minimum) {
    const std::uint32_t quarter = length / crc32_lanes;
    const std::uint8_t* p0 = data;
    const std::uint8_t* p1 = data + quarter;
    const std::uint8_t* p2 = data + 2 * quarter;
    const std::uint8_t* p3 = data + 3 * quarter;
    std::uint32_t c0 = ~crc, c1 = ~0u, c2 = ~0u, c3 = ~0u;
    for (std::uint32_t i = 0; i < quarter; ++i) {
      c0 = table[(c0 ^ p0[i]) & 0xFF] ^ (c0 >> 8);
      c1 = table[(c1 ^ p1[i]) & 0xFF] ^ (c1 >> 8);
      c2 = table[(c2 ^ p2[i]) & 0xFF] ^ (c2 >> 8);
      c3 = table[(c3 ^ p3[i]) & 0xFF] ^ (c3 >> 8);
    }
    const std::uint32_t last = length - 3 * quarter;
    for (std::uint32_t i = quarter; i < last; ++i) c3 = table[(c3 ^ p3[i]) & 0xFF] ^ (c3 >> 8);
    std::uint32_t result = crc32_combine(~c0, ~c1, quarter);
    result = crc32_combine(result, ~c2, quarter);
    return crc32_combine(result, ~c3, last);
  }
  std::uint32_t c = ~crc;
  for (std::uint32_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
