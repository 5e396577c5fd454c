#include "lzma2.hpp"

#include "heap.hpp"

namespace {

constexpr std::uint8_t control_end = 0x00;
constexpr std::uint8_t control_stored_reset = 0x01;
constexpr std::uint8_t control_stored = 0x02;
constexpr std::uint8_t control_lzma = 0x80;
constexpr std::uint8_t control_lzma_state_reset = 0xA0;
constexpr std::uint8_t control_lzma_properties = 0xC0;
constexpr std::uint8_t control_lzma_window_reset = 0xE0;
constexpr std::uint8_t properties_byte_max = (4 * 5 + 4) * 9 + 8;  // pb 4, lp 4, lc 8
constexpr std::uint32_t literal_bits_max = 4;  // lc + lp

constexpr std::uint32_t smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// Carry phase: decode from `carry` when bytes were kept from the last pass, or when the chunk's
// compressed bytes are used up and its end must be decoded against zero fill. Returns false
// for corrupt data; sets `more_feeding` when the direct and tail phases may follow.
bool decode_from_carry(lzma2_state& s, xz_io& io, bool& more_feeding) {
  more_feeding = false;
  const std::uint32_t old = s.carry_size;
  const std::uint32_t t =
      smaller(smaller(lzma2_carry_fill - old, s.packed_left - old), io.input_size - io.input_pos);
  __builtin_memcpy(s.carry + old, io.input + io.input_pos, t);
  const std::uint32_t available = old + t;
  if (available == s.packed_left) {
    // The rest of the chunk is all here; what the decoder may read beyond it is zero fill.
    __builtin_memset(s.carry + available, 0, lzma2_carry_capacity - available);
    s.coder.source_limit = available;
  } else if (available < lzma2_carry_reserve) {
    s.carry_size = available;
    io.input_pos += t;
    return true;
  } else {
    s.coder.source_limit = available - lzma2_carry_reserve;
  }

  s.coder.source = s.carry;
  s.coder.source_position = 0;
  if (!lzma_decode_symbols(s.coder, s.window, s.model)) return false;
  const std::uint32_t used = s.coder.source_position;
  if (used > available) return false;
  s.packed_left -= used;
  if (used < old) {
    // Not even the kept bytes were used up; the t bytes copied stay in the input.
    s.carry_size = old - used;
    __builtin_memmove(s.carry, s.carry + used, s.carry_size);
    return true;
  }
  io.input_pos += used - old;
  s.carry_size = 0;
  more_feeding = true;
  return true;
}

// Feeds one pass of compressed input to the symbol decoder. False: corrupt data.
bool feed_and_decode(lzma2_state& s, xz_io& io) {
  // With packed_left 0 the chunk can still owe output, which the coder then produces against zero
  // fill.
  if (s.carry_size > 0 || s.packed_left == 0) {
    bool more_feeding;
    if (!decode_from_carry(s, io, more_feeding)) return false;
    if (!more_feeding) return true;
  }

  if (io.input_size - io.input_pos >= lzma2_carry_reserve) {
    // Direct phase: straight from the caller's input, stopping in time for the overread.
    s.coder.source = io.input;
    s.coder.source_position = io.input_pos;
    // The limit is the chunk's end if the input reaches the full reserve beyond it, else the last
    // position that leaves the reserve unread.
    s.coder.source_limit = io.input_size - io.input_pos >= s.packed_left + lzma2_carry_reserve
                               ? io.input_pos + s.packed_left
                               : io.input_size - lzma2_carry_reserve;
    if (!lzma_decode_symbols(s.coder, s.window, s.model)) return false;
    const std::uint32_t used = s.coder.source_position - io.input_pos;
    // The symbols ran into the bytes of the next chunk; without this test packed_left would wrap
    // around.
    if (used > s.packed_left) return false;
    s.packed_left -= used;
    io.input_pos = s.coder.source_position;
  }

  if (io.input_size - io.input_pos < lzma2_carry_reserve) {
    // Tail phase: too few bytes for the overread; keep them for the next pass.
    const std::uint32_t n = smaller(io.input_size - io.input_pos, s.packed_left);
    // `carry` is empty here, because the carry phase lets the later phases run only after using it
    // up. packed_left is not lowered, since these bytes are not decoded yet.
    __builtin_memcpy(s.carry, io.input + io.input_pos, n);
    s.carry_size = n;
    io.input_pos += n;
  }
  return true;
}

}  // namespace

lzma2_state* lzma2_state_create(xz_mode mode, std::uint32_t dictionary_max) {
  auto* state =
      static_cast<lzma2_state*>(heap_alloc(static_cast<std::int32_t>(sizeof(lzma2_state))));
  if (state == nullptr) return nullptr;
  state->window.mode = mode;
  state->window.dictionary_max = dictionary_max;
  if (mode == xz_mode::fixed_window) {
    state->window.buffer =
        static_cast<std::uint8_t*>(heap_alloc(static_cast<std::int32_t>(dictionary_max)));
    if (state->window.buffer == nullptr) {
      heap_release(state);
      return nullptr;
    }
  } else if (mode == xz_mode::growing_window) {
    state->window.buffer = nullptr;
    state->window.allocated = 0;
  }
  return state;
}

xz_status lzma2_state_reset(lzma2_state* state, std::uint8_t dictionary_byte) {
  if (dictionary_byte > lzma2_dictionary_byte_max) return xz_status::xz_unsupported;
  dictionary_window& window = state->window;
  window.dictionary_size = lzma2_dictionary_size(dictionary_byte);
  if (window.mode != xz_mode::whole_buffer) {
    if (window.dictionary_size > window.dictionary_max) return xz_status::xz_dict_too_big;
    window.end = window.dictionary_size;
    if (window.mode == xz_mode::growing_window && window.allocated < window.dictionary_size) {
      window.allocated = window.dictionary_size;
      if (window.buffer != nullptr) heap_release(window.buffer);
      window.buffer =
          static_cast<std::uint8_t*>(heap_alloc(static_cast<std::int32_t>(window.dictionary_size)));
      if (window.buffer == nullptr) {
        window.allocated = 0;
        return xz_status::xz_no_memory;
      }
    }
  }
  state->sequence = lzma2_sequence::chunk_start;
  state->window_reset_required = 1;
  state->carry_size = 0;
  return xz_status::xz_more;
}

void lzma2_state_destroy(lzma2_state* state) {
  // In whole_buffer mode the window is the caller's output and not a heap block.
  if (state->window.mode != xz_mode::whole_buffer && state->window.buffer != nullptr) {
    heap_release(state->window.buffer);
  }
  heap_release(state);
}

xz_status lzma2_decode(lzma2_state* state, xz_io* io_record) {
  lzma2_state& s = *state;
  xz_io& io = *io_record;
  // Compressed data can go on without new input, from `carry` or from what the coder still holds.
  while (io.input_pos < io.input_size || s.sequence == lzma2_sequence::lzma_data) {
    switch (s.sequence) {
      case lzma2_sequence::chunk_start: {
        const std::uint8_t control = io.input[io.input_pos++];
        if (control == control_end) return xz_status::xz_done;
        if (control == control_stored_reset || control >= control_lzma_window_reset) {
          s.window_reset_required = 0;
          // A compressed chunk that resets the window clears this again below, as it brings
          // properties. After a stored one the flag stays, and the next compressed chunk must
          // bring them.
          s.properties_required = 1;
          window_reset(s.window, io);
        } else if (s.window_reset_required) {
          return xz_status::xz_corrupt;
        }
        if (control >= control_lzma) {
          // Sizes are stored less one. Control 0xE1 followed by 0x23 and 0x45 gives 0x10000 +
          // 0x2300 + 0x45 + 1 = 0x12346 bytes.
          s.unpacked_left = static_cast<std::uint32_t>(control & 0x1F) << 16;
          s.sequence = lzma2_sequence::unpacked_size_high;
          if (control >= control_lzma_properties) {
            s.properties_required = 0;
            s.next_sequence = lzma2_sequence::properties_byte;
          } else if (s.properties_required) {
            return xz_status::xz_corrupt;
          } else {
            s.next_sequence = lzma2_sequence::coder_start;
            if (control >= control_lzma_state_reset) lzma_state_reset(s.model, s.coder);
          }
        } else if (control == control_stored_reset || control == control_stored) {
          s.sequence = lzma2_sequence::packed_size_high;
          s.next_sequence = lzma2_sequence::stored_data;
        } else {
          return xz_status::xz_corrupt;
        }
        break;
      }

      case lzma2_sequence::unpacked_size_high:
        s.unpacked_left += static_cast<std::uint32_t>(io.input[io.input_pos++]) << 8;
        s.sequence = lzma2_sequence::unpacked_size_low;
        break;

      case lzma2_sequence::unpacked_size_low:
        s.unpacked_left += static_cast<std::uint32_t>(io.input[io.input_pos++]) + 1;
        s.sequence = lzma2_sequence::packed_size_high;
        break;

      case lzma2_sequence::packed_size_high:
        s.packed_left = static_cast<std::uint32_t>(io.input[io.input_pos++]) << 8;
        s.sequence = lzma2_sequence::packed_size_low;
        break;

      case lzma2_sequence::packed_size_low:
        s.packed_left += static_cast<std::uint32_t>(io.input[io.input_pos++]) + 1;
        s.sequence = s.next_sequence;
        break;

      case lzma2_sequence::properties_byte: {
        std::uint32_t p = io.input[io.input_pos++];
        if (p > properties_byte_max) return xz_status::xz_corrupt;
        // p = (pb * 5 + lp) * 9 + lc, taken apart by subtraction: the image has no division.
        std::uint32_t pb = 0;
        // For p = 93, two rounds leave 3, so pb is 2, lp is 0 and lc is 3.
        for (; p >= 45; p -= 45) ++pb;
        std::uint32_t lp = 0;
        for (; p >= 9; p -= 9) ++lp;
        const std::uint32_t lc = p;
        if (lc + lp > literal_bits_max) return xz_status::xz_corrupt;
        s.model.lc = lc;
        s.model.literal_pos_mask = (1u << lp) - 1;
        s.model.pos_mask = (1u << pb) - 1;
        lzma_state_reset(s.model, s.coder);
        // Set before falling through, so that a call resumed during the coder's start does not
        // read another properties byte.
        s.sequence = lzma2_sequence::coder_start;
      }
        [[fallthrough]];

      case lzma2_sequence::coder_start:
        if (s.packed_left < range_decoder_start_bytes) return xz_status::xz_corrupt;
        // packed_left is charged only once all start bytes are in; until then each call comes back
        // to this step.
        if (!range_decoder_start(s.coder, io)) return xz_status::xz_more;
        s.packed_left -= range_decoder_start_bytes;
        s.sequence = lzma2_sequence::lzma_data;
        [[fallthrough]];

      case lzma2_sequence::lzma_data:
        // Bounded by both the output room and the chunk, so the flush fits the output and
        // unpacked_left cannot wrap.
        window_set_limit(s.window, smaller(io.output_size - io.output_pos, s.unpacked_left));
        if (!feed_and_decode(s, io)) return xz_status::xz_corrupt;
        s.unpacked_left -= window_flush(s.window, io);
        if (s.unpacked_left == 0) {
          // The output is complete, so no compressed byte and no part of a match may be left over.
          if (s.packed_left != 0 || s.model.pending_length != 0 ||
              !range_decoder_finished(s.coder)) {
            return xz_status::xz_corrupt;
          }
          range_decoder_reset(s.coder);
          s.sequence = lzma2_sequence::chunk_start;
        } else if (io.output_pos == io.output_size ||
                   (io.input_pos == io.input_size && s.carry_size < s.packed_left)) {
          // If `carry` holds the whole rest of the chunk, the loop goes round again instead and
          // decodes it without new input.
          return xz_status::xz_more;
        }
        break;

      case lzma2_sequence::stored_data:
        if (s.packed_left != 0) {
          window_copy_stored(s.window, io, s.packed_left);
          // Input or output ran out first; the sequence stays here, so the next call goes on
          // copying.
          if (s.packed_left != 0) return xz_status::xz_more;
        }
        s.sequence = lzma2_sequence::chunk_start;
        break;
    }
  }
  return xz_status::xz_more;
}
