// CRC-32 as the xz format uses it (reflected polynomial 0xEDB88320): crc32::update(data,
// length, 0) is the CRC of the data; feeding a result back in continues it.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstddef>
#include <cstdint>

namespace crc32 {

std::uint32_t update(const std::uint8_t* data, std::size_t length, std::uint32_t crc);

}  // namespace crc32

#pragma GCC visibility pop
