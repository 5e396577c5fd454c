#pragma once
// The decoder as the programs outside the image drive it: the host tests and tools, the
// fuzzer, the benchmark, and decode-count (the image's objects as a Linux program). This one
// header brings what they take from the decoder's insides: its records and entries (xz.hpp),
// its bump heap (heap.hpp), the size of the heap that the image lends it
// (decompressor_heap_size) and xz_host_heap_attach, which lends it a heap of the caller's.
// A program decodes as the image does by attaching a heap of decompressor_heap_size bytes and
// calling xz_unpack_buffer.

#include <cstddef>
#include <cstdint>

#include "../startup/image_layout.h"  // decompressor_heap_size
#include "heap.hpp"
#include "xz.hpp"

// Points the bump heap at [memory, memory + size) and marks it untouched.
inline void xz_host_heap_attach(void* memory, std::size_t size) {
  heap_start = reinterpret_cast<std::uintptr_t>(memory);
  heap_end = heap_start + size;
  heap_next = 0;
  heap_live_blocks = 0;
}
