#include "../startup/image_layout.h"  // decompressor_heap_size
#include "branch_filter.hpp"
#include "heap.hpp"
#include "lzma2.hpp"
#include "xz.hpp"

namespace {

// All three records come from the 64 KiB heap at once, each starting on a multiple of 8, and
// the last must end before the heap's last byte.
constexpr std::uint32_t heap_rounded(std::uint32_t size) {
  return (size + heap_block_alignment - 1) & ~(heap_block_alignment - 1);
}
constexpr std::uint32_t whole_buffer_heap_need = heap_rounded(sizeof(xz_state)) +
                                                 heap_rounded(sizeof(branch_stage_state)) +
                                                 heap_rounded(sizeof(lzma2_state));
static_assert(whole_buffer_heap_need < decompressor_heap_size,
              "the decoder's records fit in the decompressor heap");

}  // namespace

const char* xz_status_message(xz_status status) {
  switch (status) {
    case xz_status::xz_no_memory: return "XZ decompressor ran out of memory";
    case xz_status::xz_bad_magic: return "Input is not in the XZ format (wrong magic bytes)";
    case xz_status::xz_unsupported:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case xz_status::xz_corrupt:
    case xz_status::xz_stalled: return "XZ-compressed data is corrupt";
    default: return "Bug in the XZ decompressor";
  }
}

std::int32_t xz_unpack_buffer(const std::uint8_t* input, std::uint32_t input_length,
                              std::uint8_t* output, std::uint32_t output_size,
                              xz_error_callback error_callback) {
  crc32_build_table();
  xz_state* state = xz_state_create(xz_mode::whole_buffer, 0);
  if (state == nullptr) {
    error_callback(xz_status_message(xz_status::xz_no_memory));
    return -1;
  }
  xz_io io{input, 0, input_length, output, 0, output_size};
  xz_status result = xz_decode_stream(state, &io);
  xz_state_destroy(state);
  // The output room is the size the stream must produce: a stream that needs more stops with
  // the output full (xz_stalled); one that ends short of it is as corrupt.
  if (result == xz_status::xz_done && io.output_pos != output_size) result = xz_status::xz_corrupt;
  if (result == xz_status::xz_done) return 0;
  error_callback(xz_status_message(result));
  return -1;
}
