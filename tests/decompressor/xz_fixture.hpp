#pragma once
// Test helpers for the xz decoder: streams made with liblzma, hand-made streams for what
// liblzma never writes, test data, and runners that decode in each mode.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decompressor/xz_host.hpp"

using bytes = std::vector<std::uint8_t>;

// Readable results in test failure messages.
void PrintTo(xz_status status, std::ostream* os);

// ---- test data ----
// Something like a kernel image: ARM words with many BL instructions, text and tables.
bytes arm_like_data(std::size_t size, std::uint32_t seed = 1);
bytes random_data(std::size_t size, std::uint32_t seed = 1);
bytes text_data(std::size_t size, std::uint32_t seed = 1);

// ---- liblzma as the encoder ----
struct encode_options {
  bool arm_filter = false;
  std::uint32_t check = 1;  // LZMA_CHECK_NONE 0, LZMA_CHECK_CRC32 1
  std::uint32_t preset = 6;
  bool extreme = false;
  std::optional<std::uint32_t> dict_size;
  std::optional<std::uint32_t> lc, lp, pb;
  // Several blocks with both sizes in every block header (liblzma's multi-threaded encoder);
  // 0: one block without sizes (the single-threaded encoder).
  std::uint64_t block_size = 0;
};
bytes xz_encode(const bytes& data, const encode_options& options);
// Raw LZMA2 data (chunks ending in 0x00), optionally after the ARM filter.
bytes lzma2_encode_raw(const bytes& data, std::uint32_t preset = 6, bool arm_filter = false,
                       std::optional<std::uint32_t> dict_size = std::nullopt);
// liblzma's own decode of a whole stream, for the differential tests.
bytes liblzma_decode(const bytes& stream);

// ---- hand-made streams ----
void put_le32(bytes& out, std::uint32_t value);
void put_multibyte(bytes& out, std::uint64_t value);
std::uint32_t reference_crc32(const std::uint8_t* data, std::size_t size);
std::uint32_t reference_crc32(const bytes& data);
std::uint32_t reference_crc32_from(const std::uint8_t* data, std::size_t size, std::uint32_t crc);

bytes stream_header(std::uint8_t check, std::uint8_t flags_byte6 = 0);
// Block header from its filter flags (as stored), with the optional sizes; `extra_padding`
// adds zero bytes beyond the 4-byte alignment.
bytes block_header(const bytes& filter_flags, std::optional<std::uint64_t> compressed,
                   std::optional<std::uint64_t> uncompressed, std::size_t extra_padding = 0,
                   std::uint8_t extra_flags = 0);
// Block header from its flags byte and the fields after it (sizes, filter flags), zero-padded
// to a multiple of 4 plus 4 * extra_padding bytes, with its size byte and CRC32.
bytes block_header_raw(std::uint8_t flags, const bytes& fields, std::size_t extra_padding = 0);
bytes lzma2_filter_flags(std::uint8_t dictionary_byte);
bytes arm_lzma2_filter_flags(std::uint8_t dictionary_byte);
// Index from (unpadded, uncompressed) records, with padding and CRC32.
bytes index_field(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& records);
bytes stream_footer(std::uint32_t backward_size, std::uint8_t check);
// Rewrites the CRC32 of a block header that starts at `offset`.
void fix_block_header_crc(bytes& stream, std::size_t offset);

// One block as the container sees it.
struct hand_block {
  bytes filter_flags;
  bytes lzma2;  // the block's compressed data
  bytes plain;  // what it decodes to (for the check field and the index)
  bool sizes_in_header = false;
  std::optional<std::uint64_t> declared_compressed{};  // overrides the true size
  std::optional<std::uint64_t> declared_uncompressed{};  // overrides the true size
  std::size_t extra_padding = 0;
};
// Assembles a whole stream with correct checks, index and footer.
bytes hand_stream(const std::vector<hand_block>& blocks, std::uint8_t check = 1);
// Offsets in a hand_stream with one block, for damaging single fields.
struct stream_layout {
  std::size_t block_header, block_data, block_padding, block_check, index, index_crc, footer, end;
};
stream_layout hand_stream_layout(const hand_block& block, std::uint8_t check = 1);

// ---- decoding ----
// The bump heap over memory of the test's own; large enough for window buffers.
class test_heap {
 public:
  explicit test_heap(std::size_t size = 1u << 16);  // a multiple of 8
  ~test_heap();
  test_heap(const test_heap&) = delete;
  test_heap& operator=(const test_heap&) = delete;
  std::uint8_t* base() { return memory_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* mapping_;
  std::size_t mapped_size_;
  std::uint8_t* memory_;
  std::size_t size_;
};

struct decode_result {
  xz_status status;
  bytes output;
  std::uint32_t input_pos = 0;
  std::uint32_t output_pos = 0;
  std::uint32_t calls = 0;
};
// One whole_buffer call into an output of output_size bytes.
decode_result decode_whole(const bytes& stream, std::uint32_t output_size);
// Window modes: the input grows by in_piece bytes and the output room is out_piece bytes per
// call, until the result is not xz_more.
decode_result decode_windowed(const bytes& stream, xz_mode mode, std::uint32_t dict_max,
                              std::uint32_t in_piece, std::uint32_t out_piece);
