#include "code_paths.hpp"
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
  std::uint32_t power = 1u << 23;  // x^8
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

// On 64-bit hosts a word is folded with four tables, one per byte, whose lookups do not wait for
// each other: table k holds the CRC of a byte followed by k zero bytes. The image's form
// (code_paths.hpp) keeps the one table of 1 KiB that the byte-wise chain needs.
constexpr std::uint32_t crc32_slices = image_code_paths ? 1 : 4;

using aligned_word [[gnu::may_alias]] = std::uint32_t;

// c after the four bytes of `word`, least significant first (crc32_update says why by words).
KELVO_ALWAYS_INLINE std::uint32_t crc32_word(const std::uint32_t* table, std::uint32_t c,
                                             std::uint32_t word) {
  c ^= word;
  if constexpr (crc32_slices == 4) {
    return table[3 * 256 + (c & 0xFF)] ^ table[2 * 256 + ((c >> 8) & 0xFF)] ^
           table[256 + ((c >> 16) & 0xFF)] ^ table[c >> 24];
  }
  c = table[c & 0xFF] ^ (c >> 8);
  c = table[c & 0xFF] ^ (c >> 8);
  c = table[c & 0xFF] ^ (c >> 8);
  return table[c & 0xFF] ^ (c >> 8);
}

// The stored byte order of a word is little-endian on every core this decoder serves.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "words are folded least significant byte first");

}  // namespace

// Built at run time rather than kept as a constant: the table lives in the image's
// zero-filled area, so it costs no file bytes.
std::uint32_t crc32_lookup[256 * crc32_slices];

void crc32_build_table() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
    crc32_lookup[i] = c;
  }
  for (std::uint32_t i = 256; i < 256 * crc32_slices; ++i) {
    const std::uint32_t c = crc32_lookup[i - 256];
    crc32_lookup[i] = crc32_lookup[c & 0xFF] ^ (c >> 8);
  }
}

// One table lookup per byte. Each lookup waits for the one before it, so a long buffer is
// taken as four quarters whose chains run interleaved, and the four CRCs are joined at the
// end; the result is the same as that of one chain. The quarters are read a word at a time
// from aligned addresses (no core is asked for an unaligned load): the word is folded into
// the CRC at once and its four bytes are then taken from the low end, which spares a byte load
// and a byte merge per byte; with four tables (crc32_slices) the four lookups of a word run
// side by side instead of one after the other.
std::uint32_t crc32_update(const std::uint8_t* data, std::uint32_t length, std::uint32_t crc) {
  const std::uint32_t* const table = crc32_lookup;
  std::uint32_t c = ~crc;
  if (length >= crc32_split_minimum) {
    for (; (reinterpret_cast<std::uintptr_t>(data) & 3) != 0; ++data, --length) {
      c = table[(c ^ *data) & 0xFF] ^ (c >> 8);
    }
    const std::uint32_t quarter_words = length / (4 * crc32_lanes);
    const std::uint32_t quarter = 4 * quarter_words;
    const auto* p0 = reinterpret_cast<const aligned_word*>(data);
    const auto* p1 = reinterpret_cast<const aligned_word*>(data + quarter);
    const auto* p2 = reinterpret_cast<const aligned_word*>(data + 2 * quarter);
    const auto* p3 = reinterpret_cast<const aligned_word*>(data + 3 * quarter);
    std::uint32_t c1 = ~0u, c2 = ~0u, c3 = ~0u;
    for (std::uint32_t i = 0; i < quarter_words; ++i) {
      c = crc32_word(table, c, p0[i]);
      c1 = crc32_word(table, c1, p1[i]);
      c2 = crc32_word(table, c2, p2[i]);
      c3 = crc32_word(table, c3, p3[i]);
    }
    const std::uint8_t* const rest = data + 4 * quarter;
    const std::uint32_t last = length - 4 * quarter;
    for (std::uint32_t i = 0; i < last; ++i) c3 = table[(c3 ^ rest[i]) & 0xFF] ^ (c3 >> 8);
    std::uint32_t result = crc32_combine(~c, ~c1, quarter);
    result = crc32_combine(result, ~c2, quarter);
    return crc32_combine(result, ~c3, quarter + last);
  }
  for (std::uint32_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
