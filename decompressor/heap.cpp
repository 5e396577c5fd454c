#include "heap.hpp"

// In the zero-filled area; the driver sets the bounds before the first request.
std::uintptr_t heap_end;
std::uintptr_t heap_start;
std::int32_t heap_live_blocks;
std::uintptr_t heap_next;

void* heap_alloc(std::int32_t size) {
  if (size < 0) return nullptr;
  const std::uintptr_t base = heap_next != 0 ? heap_next : heap_start;
  const std::uintptr_t block =
      (base + (heap_block_alignment - 1)) & ~std::uintptr_t{heap_block_alignment - 1};
  // Stored before the limit test: a refused request leaves the heap exhausted until the last
  // live block goes back.
  heap_next = block + static_cast<std::uint32_t>(size);
  if (block < base || heap_next < block) {
    // The block's start or end wrapped around the address space: the wrapped value would pass
    // the limit test (or, as 0, make the heap look untouched) with a block over the heap and
    // beyond. The end is taken as past every address instead, so the heap stays exhausted.
    heap_next = ~std::uintptr_t{0};
    return nullptr;
  }
  if (heap_next > heap_end - 1) return nullptr;
  ++heap_live_blocks;
  return reinterpret_cast<void*>(block);
}

void heap_release(void*) {
  if (--heap_live_blocks == 0) heap_next = heap_start;
}
