#include "xz.hpp"

namespace {
constexpr std::uint32_t crc32_polynomial = 0xEDB88320;  // reflected IEEE 802.3
}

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

std::uint32_t crc32_update(const std::uint8_t* data, std::uint32_t length, std::uint32_t crc) {
  const std::uint32_t* const table = crc32_lookup;
  std::uint32_t c = ~crc;
  for (std::uint32_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
