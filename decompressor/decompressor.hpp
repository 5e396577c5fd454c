#pragma once
// What the rest of the boot image calls in the payload decompressor.
//
// The start-up stage calls unpack_kernel_image() once, with the kernel destination and the
// 64 KiB heap it lends; it returns only after the kernel has been decoded there. Every failure
// ends in halt_with_message() (halt.hpp), which never returns.

#include <cstdint>

extern "C" {

// Decodes the payload (an xz stream followed by its little-endian size word) to output, which
// must have room for that many bytes. Returns 0; never returns on failure.
std::int32_t unpack_kernel_image(std::uint8_t* output, std::uint8_t* heap_start_address,
                                 std::uint8_t* heap_end_address, std::uint32_t machine_number);

}  // extern "C"
