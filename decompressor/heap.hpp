#pragma once
// The bump heap that the decoder takes its records from, and its globals. The globals live in
// the image's zero-filled area, so all of them are 0 when the decompressor starts; the driver
// sets the bounds. Host tests and tools point them at memory of their own (xz_host.hpp).

#include <cstdint>

constexpr std::uint32_t heap_block_alignment = 8;

extern "C" {
extern std::uintptr_t heap_start;
extern std::uintptr_t heap_end;
extern std::uintptr_t heap_next;  // 0: the heap has not been used yet
extern std::int32_t heap_live_blocks;

// Blocks start on a multiple of 8 and have no header; a negative size or a block that would
// not end before the heap's last byte gives null. The space comes back as a whole when the
// last live block is released.
void* heap_alloc(std::int32_t size);
void heap_release(void* block);
}

#ifdef __arm__
static_assert(sizeof(std::uintptr_t) == 4, "heap addresses are 32-bit words on the target");
#endif
