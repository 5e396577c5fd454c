#include "crc32.hpp"

#include <array>

namespace {

// Computed at compile time, so that it lies in the read-only data and is reached relative to
// the code (the kernel keeps no writable data).
constexpr std::array<std::uint32_t, 256> table = [] {
  std::array<std::uint32_t, 256> entries{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    entries[i] = c;
  }
  return entries;
}();

static_assert(table[1] == 0x77073096 && table[255] == 0x2D02EF8D);

}  // namespace

std::uint32_t crc32::update(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < length; ++i) {
    c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  }
  return ~c;
}
