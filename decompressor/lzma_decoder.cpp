#include "lzma_decoder.hpp"

#include <cstddef>

namespace {

constexpr std::uint32_t state_after_literal(std::uint32_t state) {
  return state <= 3 ? 0 : state <= 9 ? state - 3 : state - 6;
}

[[gnu::always_inline]] inline std::uint32_t decode_match_length(range_decoder& coder,
                                                                length_coder& lengths,
                                                                std::uint32_t position_state) {
  constexpr std::uint32_t low_count = 1u << lzma_length_low_bits;
  constexpr std::uint32_t mid_count = 1u << lzma_length_mid_bits;
  constexpr std::uint32_t high_count = 1u << lzma_length_high_bits;
  if (decode_bit(coder, lengths.choice) == 0) {
    return lzma_match_length_min + decode_bit_tree(coder, lengths.low[position_state], low_count) -
           low_count;
  }
  if (decode_bit(coder, lengths.choice2) == 0) {
    return lzma_match_length_min + low_count +
           decode_bit_tree(coder, lengths.mid[position_state], mid_count) - mid_count;
  }
  return lzma_match_length_min + low_count + mid_count +
         decode_bit_tree(coder, lengths.high, high_count) - high_count;
}

}  // namespace

void lzma_state_reset(lzma_decoder& model, range_decoder& coder) {
  model.state = 0;
  model.rep0 = 0;
  model.rep1 = 0;
  model.rep2 = 0;
  model.rep3 = 0;
  model.pending_length = 0;
  // The probabilities are one contiguous run (asserted in the header); address it from the
  // record itself rather than from its first array.
  auto* probabilities = reinterpret_cast<probability*>(reinterpret_cast<std::uint8_t*>(&model) +
                                                       offsetof(lzma_decoder, match_flag));
  for (std::uint32_t i = 0; i < lzma_probability_count; ++i) probabilities[i] = probability_start;
  range_decoder_reset(coder);
}

// The hot loop of the whole decompressor. The range decoder, the window and the model's
// scalars are copied into locals for the run and written back at its end: the window's byte
// stores may alias anything in memory, so fields left in the records would be reloaded after
// every byte.
bool lzma_decode_symbols(range_decoder& coder, dictionary_window& window, lzma_decoder& model) {
  range_decoder rc = coder;
  dictionary_window w = window;
  std::uint32_t rep0 = model.rep0;
  std::uint32_t rep1 = model.rep1;
  std::uint32_t rep2 = model.rep2;
  std::uint32_t rep3 = model.rep3;
  std::uint32_t state = model.state;
  std::uint32_t length = model.pending_length;
  const std::uint32_t lc = model.lc;
  const std::uint32_t literal_pos_mask = model.literal_pos_mask;
  const std::uint32_t pos_mask = model.pos_mask;
  bool valid = true;

  // A match cut by the previous run's limit; its distance was checked when it was decoded.
  if (window_has_space(w) && length > 0 && rep0 < w.filled && rep0 < w.dictionary_size) {
    window_copy_match(w, length, rep0);
  }

  while (window_has_space(w) && rc.source_position <= rc.source_limit) {
    const std::uint32_t position_state = w.position & pos_mask;

    if (decode_bit(rc, model.match_flag[state][position_state]) == 0) {
      const std::uint32_t previous = window_byte_at(w, 0);
      probability* literal =
          model.literal_coder[(previous >> (8 - lc)) + ((w.position & literal_pos_mask) << lc)];
      std::uint32_t symbol;
      if (state < lzma_literal_states) {
        symbol = decode_bit_tree(rc, literal, 0x100);
      } else {
        // Guided by the byte at the last distance while the decoded bits agree with it.
        std::uint32_t match_byte = static_cast<std::uint32_t>(window_byte_at(w, rep0)) << 1;
        std::uint32_t offset = 0x100;
        symbol = 1;
        do {
          const std::uint32_t match_bit = match_byte & offset;
          match_byte <<= 1;
          const std::uint32_t bit = decode_tree_bit(rc, literal[offset + match_bit + symbol]);
          symbol = 2 * symbol + bit;
          // A 1 keeps match_bit, a 0 clears it: offset stays 0x100 while the bits agree.
          offset &= ~(match_bit ^ (0u - bit));
        } while (symbol < 0x100);
      }
      window_put_byte(w, static_cast<std::uint8_t>(symbol));
      state = state_after_literal(state);
      continue;
    }

    if (decode_bit(rc, model.rep_flag[state]) == 0) {
      // A match with a new distance.
      state = state < lzma_literal_states ? 7 : 10;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      length = decode_match_length(rc, model.match_length_coder, position_state);
      const std::uint32_t length_class =
          length - lzma_match_length_min < lzma_length_classes - 1 ? length - lzma_match_length_min
                                                                   : lzma_length_classes - 1;
      const std::uint32_t slot =
          decode_bit_tree(rc, model.distance_slot_tree[length_class], lzma_distance_slots) -
          lzma_distance_slots;
      if (slot < 4) {
        rep0 = slot;
      } else {
        const std::uint32_t bits = (slot >> 1) - 1;
        rep0 = 2 + (slot & 1);
        if (slot < lzma_full_distance_slot) {
          rep0 <<= bits;
          // The slot's reverse tree: node i is entry rep0 - slot - 1 + i.
          const std::uint32_t base = rep0 - slot - 1;
          std::uint32_t node = 1;
          for (std::uint32_t i = 0; i < bits; ++i) {
            const std::uint32_t bit = decode_tree_bit(rc, model.distance_low_bits[base + node]);
            node = 2 * node + bit;
            rep0 += bit << i;
          }
        } else {
          decode_direct_bits(rc, rep0, bits - lzma_alignment_bits);
          rep0 <<= lzma_alignment_bits;
          decode_reverse_bit_tree(rc, model.alignment_bits, lzma_alignment_bits, rep0);
        }
      }
    } else if (decode_bit(rc, model.rep0_flag[state]) == 0) {
      if (decode_bit(rc, model.long_rep0_flag[state][position_state]) == 0) {
        // One byte at rep0.
        state = state < lzma_literal_states ? 9 : 11;
        length = 1;
      } else {
        state = state < lzma_literal_states ? 8 : 11;
        length = decode_match_length(rc, model.rep_length_coder, position_state);
      }
    } else {
      std::uint32_t distance;
      if (decode_bit(rc, model.rep1_flag[state]) == 0) {
        distance = rep1;
      } else {
        if (decode_bit(rc, model.rep2_flag[state]) == 0) {
          distance = rep2;
        } else {
          distance = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = distance;
      state = state < lzma_literal_states ? 8 : 11;
      length = decode_match_length(rc, model.rep_length_coder, position_state);
    }

    if (rep0 >= w.filled || rep0 >= w.dictionary_size) {
      valid = false;
      break;
    }
    window_copy_match(w, length, rep0);
  }

  if (valid) range_decoder_normalize(rc);

  coder = rc;
  window = w;
  model.rep0 = rep0;
  model.rep1 = rep1;
  model.rep2 = rep2;
  model.rep3 = rep3;
  model.state = state;
  model.pending_length = length;
  return valid;
}
