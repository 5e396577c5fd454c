#pragma once
// The xz decoder's shared records and entries.
//
// One decode: xz_state_create() takes the container record, the branch-filter stage and the
// LZMA2 decoder from the bump heap; xz_decode_stream() walks the stream over an xz_io, as often
// as the mode needs; xz_state_destroy() gives all of it back. xz_unpack_buffer() does that once
// in whole_buffer mode and turns the result into one of five messages.

#include <cstdint>

struct lzma2_state;
struct branch_stage_state;

// Input and output of every decoder. The caller owns the record and both buffers; decoders
// advance the positions.
struct xz_io {
  const std::uint8_t* input;
  std::uint32_t input_pos;
  std::uint32_t input_size;
  std::uint8_t* output;
  std::uint32_t output_pos;
  std::uint32_t output_size;
};

enum class xz_status : std::uint32_t {
  xz_more = 0,  // call again with more input or output room
  xz_done = 1,  // the stream, the LZMA2 data or one multibyte integer is complete
  // Nothing returns it (a stream with an unknown check type is xz_unsupported); it stays so
  // that every code keeps its number.
  xz_unknown_check_type = 2,
  xz_no_memory = 3,
  xz_dict_too_big = 4,
  xz_bad_magic = 5,
  xz_unsupported = 6,
  xz_corrupt = 7,
  xz_stalled = 8,
};

enum class xz_mode : std::uint32_t {
  whole_buffer = 0,  // all input at once; the output is the dictionary window
  fixed_window = 1,  // pieces over many calls; window of the maximum size taken at creation
  growing_window = 2,  // pieces; window taken per block at its dictionary size
};

// Running summary of the blocks, built once from the blocks decoded and once from the index.
struct xz_summary {
  std::uint64_t unpadded_sum;
  std::uint64_t uncompressed_sum;
  std::uint32_t summary_crc;
};
constexpr std::uint32_t xz_summary_image_size = 24;

constexpr std::uint32_t xz_scratch_capacity = 1024;
constexpr std::uint32_t xz_stream_header_size = 12;
constexpr std::uint32_t xz_stream_footer_size = 12;
constexpr std::uint64_t xz_size_absent = ~std::uint64_t{0};

struct xz_state {
  std::uint32_t step;
  std::uint32_t shift;
  std::uint64_t multibyte_value;
  std::uint32_t span_input_start;
  std::uint32_t span_output_start;
  std::uint32_t running_crc;
  std::uint32_t check_type;
  xz_mode mode;
  std::uint8_t idle_call_seen;
  std::uint64_t declared_compressed;
  std::uint64_t declared_uncompressed;
  std::uint32_t block_header_size;
  std::uint64_t block_compressed;
  std::uint64_t block_uncompressed;
  std::uint64_t block_count;
  xz_summary blocks_summary;
  std::uint32_t index_step;
  std::uint64_t index_size;
  std::uint64_t index_records_left;
  xz_summary index_summary;
  std::uint32_t scratch_position;
  std::uint32_t scratch_size;
  std::uint8_t scratch[xz_scratch_capacity];
  lzma2_state* lzma2;
  branch_stage_state* branch_stage;
  std::uint8_t branch_active;
};

#ifdef __arm__
static_assert(sizeof(xz_io) == 24, "six 32-bit fields on the target");
#endif

using xz_error_callback = void (*)(const char* message);

// 256 words, or more where crc32.cpp keeps one table per byte of a word.
extern "C" {
extern std::uint32_t crc32_lookup[];
}

void crc32_build_table();
std::uint32_t crc32_update(const std::uint8_t* data, std::uint32_t length, std::uint32_t crc);

xz_state* xz_state_create(xz_mode mode, std::uint32_t dictionary_max);
void xz_state_reset(xz_state* state);
void xz_state_destroy(xz_state* state);

xz_status xz_decode_stream(xz_state* state, xz_io* io);
bool xz_collect_header(xz_state* state, xz_io* io);
xz_status xz_read_multibyte(xz_state* state, const std::uint8_t* buffer, std::uint32_t& position,
                            std::uint32_t size);

// The text that xz_unpack_buffer reports for a result other than xz_done.
const char* xz_status_message(xz_status status);

// Decodes one whole stream from input to output. The stream must decode to exactly
// output_size bytes: nothing is written past output + output_size, and a stream that would
// produce more or fewer bytes is reported as corrupt. Returns 0, or calls error_callback with
// one of the five messages and returns -1.
std::int32_t xz_unpack_buffer(const std::uint8_t* input, std::uint32_t input_length,
                              std::uint8_t* output, std::uint32_t output_size,
                              xz_error_callback error_callback);
