#pragma once
// The bump heap's globals. They live in the image's zero-filled area, so all of them are 0
// when the decompressor starts; the driver sets the bounds. Host tests and tools point them at
// memory of their own.

#include <cstddef>
#include <cstdint>

#include "decompressor.hpp"
#include "../startup/image_layout.h"  // decompressor_heap_size

constexpr std::uint32_t heap_block_alignment = 8;

extern "C" {
extern std::uintptr_t heap_start;
extern std::uintptr_t heap_end;
extern std::uintptr_t heap_next;  // 0: the heap has not been used yet
extern std::int32_t heap_live_blocks;
}

#ifdef __arm__
static_assert(sizeof(std::uintptr_t) == 4, "heap addresses are 32-bit words on the target");
#endif
