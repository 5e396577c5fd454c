/*
 * Walks an xz stream as a state machine: stream header, blocks, index, footer. xz_state keeps the
 * step and its partial progress, so a call that runs out of input can be resumed by the next.
 * Headers are gathered in scratch before they are parsed; block data goes through lzma2_decode, or
 * through branch_stage_run when the block declares two filters. Finished blocks and index records
 * feed two separate summaries, which must agree before the index CRC32 is compared. Several steps
 * share scratch, shift and running_crc, so each must leave them ready for the next user.
 */
#include "branch_filter.hpp"
#include "lzma2.hpp"
#include "xz.hpp"

namespace {

enum stream_step : std::uint32_t {
  step_stream_header = 0,
  step_block_start = 1,
  step_block_header = 2,
  step_block_data = 3,
  step_block_padding = 4,
  step_block_check = 5,
  step_index = 6,
  step_index_padding = 7,
  step_index_crc32 = 8,
  step_stream_footer = 9,
};

constexpr std::uint8_t stream_header_magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr std::uint8_t stream_footer_magic[2] = {0x59, 0x5A};
constexpr std::uint32_t check_none = 0;
constexpr std::uint32_t check_crc32 = 1;
constexpr std::uint32_t check_type_max = 15;
constexpr std::uint32_t crc32_field_size = 4;
// A block header's size byte is never zero, so this one byte tells the index from another block.
constexpr std::uint8_t index_indicator = 0x00;

// The stream flags, in the header and again in the footer: a reserved zero byte, then the
// check type.
constexpr std::uint32_t stream_flags_size = 2;
constexpr std::uint32_t flags_check_type_offset = 1;

// Stream header: the magic, the stream flags, and the CRC32 of the flags.
constexpr std::uint32_t header_flags_offset = sizeof(stream_header_magic);
// With the 6-byte magic, the flags lie at 6 and their CRC32 at 8, which ends the header at 12.
constexpr std::uint32_t header_crc32_offset = header_flags_offset + stream_flags_size;
static_assert(header_crc32_offset + crc32_field_size == xz_stream_header_size);

// Stream footer: the CRC32 of the backward size and the flags, the backward size, the stream
// flags, and the footer magic.
constexpr std::uint32_t backward_size_field_size = 4;
constexpr std::uint32_t footer_crc32_offset = 0;
constexpr std::uint32_t footer_backward_size_offset = footer_crc32_offset + crc32_field_size;
constexpr std::uint32_t footer_flags_offset =
    footer_backward_size_offset + backward_size_field_size;
constexpr std::uint32_t footer_magic_offset = footer_flags_offset + stream_flags_size;
static_assert(footer_magic_offset + sizeof(stream_footer_magic) == xz_stream_footer_size);

// Block header: its size byte, the block flags, then the optional sizes and the filter flags.
constexpr std::uint32_t block_header_flags_offset = 1;
constexpr std::uint32_t block_header_fields_offset = 2;

constexpr std::uint8_t block_flag_two_filters = 0x01;
constexpr std::uint8_t block_flags_unsupported = 0x3E;  // more filters, reserved bits
constexpr std::uint8_t block_flag_compressed_size = 0x40;
constexpr std::uint8_t block_flag_uncompressed_size = 0x80;
constexpr std::uint8_t lzma2_filter_id = 0x21;
constexpr std::uint8_t lzma2_properties_size = 1;

enum index_step_value : std::uint32_t {
  index_record_count = 0,
  index_unpadded_size = 1,
  index_uncompressed_size = 2,
};

std::uint32_t read_le32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The 24-byte little-endian image that is chained into the summary CRC and compared.
void summary_image(const xz_summary& summary, std::uint8_t image[xz_summary_image_size]) {
  for (int i = 0; i < 8; ++i) {
    image[i] = static_cast<std::uint8_t>(summary.unpadded_sum >> (8 * i));
    image[8 + i] = static_cast<std::uint8_t>(summary.uncompressed_sum >> (8 * i));
  }
  for (int i = 0; i < 4; ++i) {
    image[16 + i] = static_cast<std::uint8_t>(summary.summary_crc >> (8 * i));
    image[20 + i] = 0;
  }
}

// The sums alone cannot tell blocks of 10 and 20 bytes from blocks of 20 and 10. Hashing the
// running sums after each block makes the CRC depend on the order too, without a stored list of
// sizes.
void summary_chain(xz_summary& summary) {
  std::uint8_t image[xz_summary_image_size];
  summary_image(summary, image);
  summary.summary_crc = crc32_update(image, xz_summary_image_size, summary.summary_crc);
}

bool summaries_equal(const xz_summary& a, const xz_summary& b) {
  return a.unpadded_sum == b.unpadded_sum && a.uncompressed_sum == b.uncompressed_sum &&
         a.summary_crc == b.summary_crc;
}

// Adds the index bytes read since span_input_start to the size and the CRC. It does not move the
// start, so call it once per span: before leaving with the index unfinished, or when the padding
// is complete. A second call would count the same bytes twice.
void close_index_span(xz_state* s, const xz_io* io) {
  const std::uint32_t length = io->input_pos - s->span_input_start;
  s->index_size += length;
  s->running_crc = crc32_update(io->input + s->span_input_start, length, s->running_crc);
}

enum class crc_compare { matched, more, differs };

// Compares the stored CRC32 field, least significant byte first, resuming at `shift`.
crc_compare compare_crc32_field(xz_state* s, xz_io* io) {
  // For a running_crc of 0x11223344 the expected bytes are 44, 33, 22, 11. shift stays in the
  // state, so a field cut by the end of input goes on at the right byte.
  while (s->shift < 32) {
    if (io->input_pos == io->input_size) return crc_compare::more;
    if (io->input[io->input_pos++] != static_cast<std::uint8_t>(s->running_crc >> s->shift)) {
      return crc_compare::differs;
    }
    s->shift += 8;
  }
  // The next block's check or the index CRC32 starts from zero, and xz_read_multibyte takes a zero
  // shift as the start of a new integer.
  s->running_crc = 0;
  s->shift = 0;
  return crc_compare::matched;
}

}  // namespace

// Fills scratch up to scratch_size, which must be set beforehand, and returns true once it is
// full. A short input is consumed and kept, and scratch_position marks where the next call
// continues.
bool xz_collect_header(xz_state* state, xz_io* io) {
  std::uint32_t n = io->input_size - io->input_pos;
  if (state->scratch_size - state->scratch_position < n) {
    n = state->scratch_size - state->scratch_position;
  }
  __builtin_memcpy(state->scratch + state->scratch_position, io->input + io->input_pos, n);
  io->input_pos += n;
  state->scratch_position += n;
  if (state->scratch_position != state->scratch_size) return false;
  // Rewound so that the next header is collected from the start of scratch.
  state->scratch_position = 0;
  return true;
}

// Reads seven bits per byte, lowest group first, while the top bit is set: AC 02 gives 0x2C + (2
// << 7) = 300. When the buffer ends inside an integer, shift and multibyte_value hold the part
// read so far and xz_more is returned.
xz_status xz_read_multibyte(xz_state* state, const std::uint8_t* buffer, std::uint32_t& position,
                            std::uint32_t size) {
  if (state->shift == 0) state->multibyte_value = 0;
  while (position < size) {
    const std::uint8_t b = buffer[position++];
    state->multibyte_value |= static_cast<std::uint64_t>(b & 0x7F) << state->shift;
    if ((b & 0x80) == 0) {
      // A zero final byte after others would be a needless, non-canonical encoding.
      if (b == 0 && state->shift != 0) return xz_status::xz_corrupt;
      state->shift = 0;
      return xz_status::xz_done;
    }
    state->shift += 7;
    // Nine bytes are the limit. Values therefore stay below 2^63 and can never equal
    // xz_size_absent.
    if (state->shift == 63) return xz_status::xz_corrupt;
  }
  return xz_status::xz_more;
}

// In whole_buffer mode each call starts afresh and either finishes the stream or fails with both
// positions restored. In the other modes a call continues at the saved step and keeps the progress
// it made.
xz_status xz_decode_stream(xz_state* s, xz_io* io) {
  const bool whole = s->mode == xz_mode::whole_buffer;
  if (whole) xz_state_reset(s);
  const std::uint32_t input_start = io->input_pos;
  const std::uint32_t output_start = io->output_pos;
  // Spans are offsets into this call's input; one left from an earlier call would not fit a new
  // buffer.
  s->span_input_start = io->input_pos;
  xz_status result = xz_status::xz_corrupt;

  for (;;) {
    switch (s->step) {
      case step_stream_header: {
        if (!xz_collect_header(s, io)) goto more_exit;
        s->step = step_block_start;
        // Tested before the CRC so that input of another format is reported as bad magic, not as
        // corrupt.
        for (std::uint32_t i = 0; i < sizeof(stream_header_magic); ++i) {
          if (s->scratch[i] != stream_header_magic[i]) {
            result = xz_status::xz_bad_magic;
            goto error_exit;
          }
        }
        if (crc32_update(s->scratch + header_flags_offset, stream_flags_size, 0) !=
            read_le32(s->scratch + header_crc32_offset)) {
          goto corrupt_exit;
        }
        if (s->scratch[header_flags_offset] != 0 ||
            s->scratch[header_flags_offset + flags_check_type_offset] > check_type_max) {
          goto unsupported_exit;
        }
        s->check_type = s->scratch[header_flags_offset + flags_check_type_offset];
        // Check types 2 to 15 are well formed, but there is no code here to verify them.
        if (s->check_type != check_none && s->check_type != check_crc32) goto unsupported_exit;
        break;
      }

      case step_block_start: {
        if (io->input_pos == io->input_size) goto more_exit;
        const std::uint8_t b = io->input[io->input_pos];
        if (b == index_indicator) {
          // The index size and the index CRC32 both start at the indicator.
          s->span_input_start = io->input_pos;
          ++io->input_pos;
          s->step = step_index;
          break;
        }
        // The byte stays in the input: it is the first byte of the header collected next.
        s->scratch_position = 0;
        // A size byte of 2 means a header of (2 + 1) * 4 = 12 bytes. The largest, 255, gives 1024,
        // which is exactly the capacity of scratch.
        s->block_header_size = s->scratch_size = (static_cast<std::uint32_t>(b) + 1) * 4;
        s->step = step_block_header;
        break;
      }

      case step_block_header: {
        if (!xz_collect_header(s, io)) goto more_exit;
        // From here scratch_size is the end of the header fields without their CRC32, and it
        // bounds the parsing below.
        s->scratch_size -= crc32_field_size;
        if (crc32_update(s->scratch, s->scratch_size, 0) !=
            read_le32(s->scratch + s->scratch_size)) {
          goto corrupt_exit;
        }
        const std::uint8_t flags = s->scratch[block_header_flags_offset];
        s->scratch_position = block_header_fields_offset;
        if (flags & block_flags_unsupported) goto unsupported_exit;
        // An absent size is the largest 64-bit value, so the running test in the data step cannot
        // fail on it.
        s->declared_compressed = xz_size_absent;
        if (flags & block_flag_compressed_size) {
          if (xz_read_multibyte(s, s->scratch, s->scratch_position, s->scratch_size) !=
              xz_status::xz_done) {
            goto corrupt_exit;
          }
          s->declared_compressed = s->multibyte_value;
        }
        s->declared_uncompressed = xz_size_absent;
        if (flags & block_flag_uncompressed_size) {
          if (xz_read_multibyte(s, s->scratch, s->scratch_position, s->scratch_size) !=
              xz_status::xz_done) {
            goto corrupt_exit;
          }
          s->declared_uncompressed = s->multibyte_value;
        }
        s->branch_active = flags & block_flag_two_filters;
        if (s->branch_active) {
          if (s->scratch_size - s->scratch_position < 2) goto unsupported_exit;
          // Both reset calls answer xz_more when the filter is accepted; another status ends the
          // decode and is passed on as it is.
          result = branch_stage_reset(s->branch_stage, s->scratch[s->scratch_position++]);
          if (result != xz_status::xz_more) goto error_exit;
          if (s->scratch[s->scratch_position++] != 0) goto unsupported_exit;
        }
        // The filter id and the size of its properties need two bytes; the property byte itself is
        // tested for separately.
        if (s->scratch_size - s->scratch_position < 2) goto corrupt_exit;
        if (s->scratch[s->scratch_position++] != lzma2_filter_id) goto unsupported_exit;
        if (s->scratch[s->scratch_position++] != lzma2_properties_size) goto unsupported_exit;
        if (s->scratch_size - s->scratch_position < 1) goto corrupt_exit;
        result = lzma2_state_reset(s->lzma2, s->scratch[s->scratch_position++]);
        if (result != xz_status::xz_more) goto error_exit;
        // The rest of the header must be zero padding. Its CRC has already matched, so other bytes
        // count as an unsupported feature, not as damage.
        while (s->scratch_position < s->scratch_size) {
          if (s->scratch[s->scratch_position++] != 0) goto unsupported_exit;
        }
        s->scratch_position = 0;
        s->block_compressed = 0;
        s->block_uncompressed = 0;
        s->step = step_block_data;
        break;
      }

      case step_block_data: {
        s->span_input_start = io->input_pos;
        s->span_output_start = io->output_pos;
        const xz_status data_result = s->branch_active
                                          ? branch_stage_run(s->branch_stage, s->lzma2, io)
                                          : lzma2_decode(s->lzma2, io);
        // The counts and the CRC are brought up to date before data_result is looked at, because
        // even a call that ends with xz_more has consumed input and produced output.
        s->block_compressed += io->input_pos - s->span_input_start;
        s->block_uncompressed += io->output_pos - s->span_output_start;
        // Stops a block as soon as it outgrows a declared size; the tests for equality have to
        // wait until its data is complete.
        if (s->declared_compressed < s->block_compressed ||
            s->declared_uncompressed < s->block_uncompressed) {
          goto corrupt_exit;
        }
        // The decoded bytes are hashed in this call, since the caller may supply a different
        // output buffer for the next one.
        if (s->check_type == check_crc32) {
          s->running_crc = crc32_update(io->output + s->span_output_start,
                                        io->output_pos - s->span_output_start, s->running_crc);
        }
        if (data_result == xz_status::xz_more) goto more_exit;
        if (data_result != xz_status::xz_done) {
          result = data_result;
          goto error_exit;
        }

        if (s->declared_compressed != xz_size_absent &&
            s->declared_compressed != s->block_compressed) {
          goto corrupt_exit;
        }
        if (s->declared_uncompressed != xz_size_absent &&
            s->declared_uncompressed != s->block_uncompressed) {
          goto corrupt_exit;
        }
        // For a 12-byte header, 101 bytes of data and a CRC32 this adds 12 + 101 + 4 = 117, the
        // value the index record must hold.
        s->blocks_summary.unpadded_sum += s->block_header_size + s->block_compressed +
                                          (s->check_type == check_crc32 ? crc32_field_size : 0);
        s->blocks_summary.uncompressed_sum += s->block_uncompressed;
        summary_chain(s->blocks_summary);
        ++s->block_count;
        s->step = step_block_padding;
        break;
      }

      // The header is a multiple of four bytes long, so aligning the data aligns the block: 101
      // bytes of data take three zero bytes, and block_compressed ends at 104.
      case step_block_padding:
        // Counted after the summary: padding is not part of the unpadded size.
        while (s->block_compressed % 4 != 0) {
          if (io->input_pos == io->input_size) goto more_exit;
          if (io->input[io->input_pos++] != 0) goto corrupt_exit;
          ++s->block_compressed;
        }
        s->step = step_block_check;
        break;

      case step_block_check:
        if (s->check_type == check_crc32) {
          const crc_compare compared = compare_crc32_field(s, io);
          if (compared == crc_compare::more) goto more_exit;
          if (compared == crc_compare::differs) goto corrupt_exit;
        }
        s->step = step_block_start;
        break;

      case step_index:
        // When the last record is read the span is left open, and the padding step closes it
        // together with its own bytes.
        while (s->step == step_index) {
          const xz_status read = xz_read_multibyte(s, io->input, io->input_pos, io->input_size);
          if (read != xz_status::xz_done) {
            close_index_span(s, io);
            if (read == xz_status::xz_more) goto more_exit;
            result = read;
            goto error_exit;
          }
          switch (s->index_step) {
            case index_record_count:
              s->index_records_left = s->multibyte_value;
              // Checking the count first limits the records read to the number of blocks decoded.
              if (s->index_records_left != s->block_count) goto corrupt_exit;
              s->index_step = index_unpadded_size;
              break;
            case index_unpadded_size:
              s->index_summary.unpadded_sum += s->multibyte_value;
              s->index_step = index_uncompressed_size;
              break;
            default:
              s->index_summary.uncompressed_sum += s->multibyte_value;
              summary_chain(s->index_summary);
              --s->index_records_left;
              s->index_step = index_unpadded_size;
              break;
          }
          // An index with no records goes straight from its count to the padding.
          if (s->index_records_left == 0) s->step = step_index_padding;
        }
        break;

      case step_index_padding:
        // index_size holds the bytes of earlier calls and the difference those of this one. An
        // indicator, a count and 4 bytes of records make 6, so two zero bytes follow and
        // index_size becomes 8.
        while ((s->index_size + (io->input_pos - s->span_input_start)) % 4 != 0) {
          if (io->input_pos == io->input_size) {
            close_index_span(s, io);
            goto more_exit;
          }
          if (io->input[io->input_pos++] != 0) goto corrupt_exit;
        }
        close_index_span(s, io);
        // Same number, order and sizes of blocks as the index records say.
        if (!summaries_equal(s->blocks_summary, s->index_summary)) goto corrupt_exit;
        s->step = step_index_crc32;
        break;

      case step_index_crc32: {
        const crc_compare compared = compare_crc32_field(s, io);
        if (compared == crc_compare::more) goto more_exit;
        if (compared == crc_compare::differs) goto corrupt_exit;
        s->scratch_size = xz_stream_footer_size;
        s->step = step_stream_footer;
        break;
      }

      case step_stream_footer:
        if (!xz_collect_header(s, io)) goto more_exit;
        if (s->scratch[footer_magic_offset] != stream_footer_magic[0] ||
            s->scratch[footer_magic_offset + 1] != stream_footer_magic[1]) {
          goto corrupt_exit;
        }
        // Covers the 6 bytes from offset 4 to 9, the backward size and the flags; the magic lies
        // outside it.
        if (crc32_update(s->scratch + footer_backward_size_offset,
                         footer_magic_offset - footer_backward_size_offset,
                         0) != read_le32(s->scratch + footer_crc32_offset)) {
          goto corrupt_exit;
        }
        // The stored backward size is the index's size with its CRC32, in 4-byte units, minus
        // one; index_size leaves the CRC32 out, so the two agree.
        if (s->index_size / 4 != read_le32(s->scratch + footer_backward_size_offset)) {
          goto corrupt_exit;
        }
        if (s->scratch[footer_flags_offset] != 0 ||
            s->scratch[footer_flags_offset + flags_check_type_offset] != s->check_type) {
          goto corrupt_exit;
        }
        if (!whole) s->idle_call_seen = 0;
        return xz_status::xz_done;

      default: goto corrupt_exit;
    }
  }

unsupported_exit:
  result = xz_status::xz_unsupported;
  goto error_exit;
corrupt_exit:
  result = xz_status::xz_corrupt;
error_exit:
  // A failed whole-buffer call hands the positions back as it found them, so the caller sees no
  // partial progress.
  if (whole) {
    io->input_pos = input_start;
    io->output_pos = output_start;
  } else {
    s->idle_call_seen = 0;
  }
  return result;

more_exit:
  if (whole) {
    // Everything was there in one call: running out of input means a cut stream, and
    // stopping with input left means the output is full.
    result = io->input_pos == io->input_size ? xz_status::xz_corrupt : xz_status::xz_stalled;
    io->input_pos = input_start;
    io->output_pos = output_start;
    return result;
  }
  // One call without progress is allowed and gets xz_more; a second in a row gets xz_stalled, so a
  // caller that loops on xz_more with nothing to give does not spin forever. Movement of either
  // position clears the flag.
  if (io->input_pos == input_start && io->output_pos == output_start) {
    result = s->idle_call_seen ? xz_status::xz_stalled : xz_status::xz_more;
    s->idle_call_seen = 1;
    return result;
  }
  s->idle_call_seen = 0;
  return xz_status::xz_more;
}
