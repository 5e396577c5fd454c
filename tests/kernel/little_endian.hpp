// Little-endian fields of firmware records, read a byte at a time: the records the test kernel
// reads after the firmware is gone are not always aligned, and with the MMU off an unaligned
// word access faults.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstdint>

inline std::uint16_t read_le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t read_le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

inline std::uint64_t read_le64(const std::uint8_t* bytes) {
  return std::uint64_t{read_le32(bytes)} | (std::uint64_t{read_le32(bytes + 4)} << 32);
}

inline const std::uint8_t* bytes_at(std::uint32_t address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

#pragma GCC visibility pop
