/*
 * Runs xz_unpack_buffer over the stream in a temporary heap of decompressor_heap_size bytes, with
 * a throwaway output buffer, then puts the previous heap variables back and returns the verdict
 * with any message the callback recorded.
 */
#include "verify_payload.hpp"

#include <limits>
#include <memory>
#include <vector>

#include "xz_host.hpp"

namespace {
thread_local const char* reported_message;
void remember_message(const char* message) { reported_message = message; }
}  // namespace

bool xz_verify_payload(const std::uint8_t* stream, std::size_t stream_len,
                       std::uint32_t expected_size, std::string* message) {
  // The decoder takes a 32-bit length, so the cast below would turn 2^32 + 10 bytes into 10.
  if (stream_len > std::numeric_limits<std::uint32_t>::max()) {
    if (message != nullptr) *message = "stream larger than 4 GiB";
    return false;
  }
  const std::uintptr_t saved[] = {heap_start, heap_end, heap_next};
  const std::int32_t saved_live = heap_live_blocks;
  std::vector<std::uint64_t> heap(decompressor_heap_size / sizeof(std::uint64_t));
  xz_host_heap_attach(heap.data(), decompressor_heap_size);
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[expected_size == 0 ? 1 : expected_size]);

  reported_message = nullptr;
  const std::int32_t result = xz_unpack_buffer(stream, static_cast<std::uint32_t>(stream_len),
                                               output.get(), expected_size, remember_message);

  // Must happen before returning, because the vector that the heap variables point into is freed
  // there.
  heap_start = saved[0];
  heap_end = saved[1];
  heap_next = saved[2];
  heap_live_blocks = saved_live;
  if (result == 0) return true;
  if (message != nullptr) *message = reported_message != nullptr ? reported_message : "";
  return false;
}
