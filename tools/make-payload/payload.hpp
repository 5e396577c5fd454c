// Builds and checks the boot image's payload from a kernel file: one xz stream that the image's own
// decoder accepts, followed by the kernel's size as a little-endian 32-bit word.
//
//   std::vector<std::uint8_t> payload;
//   std::string message;
//   if (!encode_payload(kernel, payload, message)) { report message; }
//
// The stream has a CRC32 check and one block whose filters are the ARM branch filter and
// LZMA2 (preset 9 extreme, 128 MiB dictionary, so the block header's dictionary byte is 0x1E).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "startup/image_layout.h"

namespace make_payload {

// The room for the kernel that the boot image starts. Under UEFI the kernel gets a 32 MiB
// reservation that begins 0x3000 above its 2 MiB-aligned base while the kernel itself starts
// 0x8000 above that base: 32 MiB less 20 KiB remain for the kernel and the zero-initialised
// memory it needs beyond its file (KERNEL_BSS_SIZE), which the kernel clears itself, so both
// together must fit. The boot-loader path allows more, but one image serves both paths.
inline constexpr std::uint64_t kernel_size_limit =
    kernel_reservation_size - (kernel_offset - kernel_reservation_offset);

inline constexpr std::uint32_t dictionary_size = 128u << 20;
inline constexpr std::uint8_t dictionary_byte = 0x1E;
inline constexpr std::size_t size_word_bytes = 4;

// Compresses kernel into payload (stream, then size word). False with message on failure.
bool encode_payload(std::span<const std::uint8_t> kernel, std::vector<std::uint8_t>& payload,
                    std::string& message);

// Decodes the stream part of payload with the image's own decoder, which must accept it and
// produce exactly kernel's size, and compares the size word with that size. False with
// message otherwise.
bool verify_payload(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> kernel,
                    std::string& message);

}  // namespace make_payload
