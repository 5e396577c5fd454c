#pragma once
// What the rest of the boot image calls in the payload decompressor.
//
// The start-up stage calls unpack_kernel_image() once, with the kernel destination and the
// 64 KiB heap it lends; it returns only after the kernel has been decoded there. Every failure
// ends in halt_with_message(), which never returns. The run-time division helper and the stack
// protector end in the two report_* routines. heap_alloc()/heap_release() are the bump heap
// that the decoder takes its records from.

#include <cstdint>

extern "C" {

// Decodes the payload (an xz stream followed by its little-endian size word) to output, which
// must have room for that many bytes. Returns 0; never returns on failure.
std::int32_t unpack_kernel_image(std::uint8_t* output, std::uint8_t* heap_start_address,
                                 std::uint8_t* heap_end_address, std::uint32_t machine_number);

[[noreturn]] void halt_with_message(const char* message);
[[noreturn]] void report_divide_by_zero();
[[noreturn]] void report_buffer_overflow(std::int32_t, std::int32_t, std::int32_t);

// Blocks start on a multiple of 8 and have no header; a negative size or a block that would
// not end before the heap's last byte gives null. The space comes back as a whole when the
// last live block is released.
void* heap_alloc(std::int32_t size);
void heap_release(void* block);

}  // extern "C"
