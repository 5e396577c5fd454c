// The one entry that each build of the decoder inside decode-bench exports. This file is
// compiled into each of the bench's decoder libraries with its own DECODE_BENCH_ENTRY name;
// everything else in those libraries stays hidden, so the two builds of the same sources
// never see each other's symbols.

#include <cstddef>
#include <cstdint>

#include "decompressor/xz_host.hpp"

namespace {
std::uint64_t bench_heap[decompressor_heap_size / sizeof(std::uint64_t)];
const char* last_message;
void remember(const char* message) { last_message = message; }
}  // namespace

// Decodes as the image does: whole-buffer entry, a 64 KiB heap, output of the exact size.
// Returns null on success, else the decoder's message.
extern "C" __attribute__((visibility("default"))) const char* DECODE_BENCH_ENTRY(
    const std::uint8_t* input, std::size_t input_length, std::uint8_t* output,
    std::uint32_t output_size) {
  xz_host_heap_attach(bench_heap, sizeof bench_heap);
  last_message = nullptr;
  if (xz_unpack_buffer(input, static_cast<std::uint32_t>(input_length), output, output_size,
                       remember) == 0) {
    return nullptr;
  }
  return last_message != nullptr ? last_message : "failed without a message";
}
