#include "lzma_decoder.hpp"

#include <cstddef>

#include "code_paths.hpp"

namespace {

// The range decoder as the symbol loop keeps it: range, code and a pointer to the next coded
// byte, all three meant to stay in registers for a whole run. Every bit below is the bit of
// range_decoder.hpp (same normalisation, same bound, same adaptation), shaped for ARMv4/ARMv5:
// a byte pointer with post-increment instead of base plus index, and one branch per bit
// instead of conditional instructions, which cost as much as executed ones whether or not
// their condition holds.
//
// The order of operations is the reference's: normalise, then decode, for every bit. Within a
// symbol the normalisation before a bit is done at the end of the bit before it, inside both
// of its branches (`then_normalize`); that keeps the compiler from turning the branches into
// conditional instructions, and nothing can tell the difference, because the source limit is
// only tested between symbols. A symbol's first bit therefore starts with normalize(), and its
// last bit leaves the normalisation to the next symbol (or to the end of the run), exactly as
// the reference does.
struct bit_source {
  std::uint32_t range;
  std::uint32_t code;
  const std::uint8_t* in;
};

KELVO_ALWAYS_INLINE void normalize(bit_source& rc) {
  if (rc.range < range_top) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
}

// The bit is added to `symbol` (symbol := 2 * symbol + bit), the form every tree needs, and a
// 1 adds `weight` to `value` (reverse trees; 0 elsewhere).
template <bool then_normalize>
KELVO_ALWAYS_INLINE void tree_bit(bit_source& rc, probability* p, std::uint32_t& symbol,
                                  std::uint32_t& value, std::uint32_t weight) {
  const std::uint32_t prob = *p;
  const std::uint32_t bound = (rc.range >> probability_bits) * prob;
  if (rc.code < bound) {
    rc.range = bound;
    *p = static_cast<probability>(prob + ((probability_one - prob) >> probability_adapt_shift));
    symbol = symbol << 1;
    if constexpr (then_normalize) normalize(rc);
  } else {
    rc.range -= bound;
    rc.code -= bound;
    *p = static_cast<probability>(prob - (prob >> probability_adapt_shift));
    symbol = (symbol << 1) + 1;
    value += weight;
    if constexpr (then_normalize) normalize(rc);
  }
}

template <bool then_normalize>
KELVO_ALWAYS_INLINE void tree_bit(bit_source& rc, probability* p, std::uint32_t& symbol) {
  std::uint32_t unused = 0;
  tree_bit<then_normalize>(rc, p, symbol, unused, 0);
}

template <bool then_normalize>
KELVO_ALWAYS_INLINE bool flag_bit(bit_source& rc, probability* p) {
  const std::uint32_t prob = *p;
  const std::uint32_t bound = (rc.range >> probability_bits) * prob;
  if (rc.code < bound) {
    rc.range = bound;
    *p = static_cast<probability>(prob + ((probability_one - prob) >> probability_adapt_shift));
    if constexpr (then_normalize) normalize(rc);
    return false;
  }
  rc.range -= bound;
  rc.code -= bound;
  *p = static_cast<probability>(prob - (prob >> probability_adapt_shift));
  if constexpr (then_normalize) normalize(rc);
  return true;
}

// On 64-bit hosts the bits of trees take another form. There a bit costs the wrong guesses of
// the branch predictor, which the near-random bits of trees defeat, and the chain of operations
// from one bit to the next, not the instructions: each tree bit is decoded with selects instead
// of a branch, and the next bit's probability is loaded before the bit that chooses it is known.
// The flag bits that choose between kinds of symbols stay branches, since the code that follows
// them differs anyway. The image's form (code_paths.hpp) keeps a branch per bit.
inline constexpr bool selected_tree_bits = !image_code_paths;

// x, computed here into a register; emits no instruction. Left alone, the compiler sinks the
// computation of each outcome of a bit into an arm of its own and branches on the bit after all;
// handed values it cannot look into, it selects between them.
template <typename T>
KELVO_ALWAYS_INLINE T opaque(T x) {
  asm("" : "+r"(x));
  return x;
}

// The adapted probability without a branch on the bit: p - ((p - t) >> 5), the shift an
// arithmetic one, is p - (p >> 5) for t = 0 (a 1) and p + ((2048 - p) >> 5) for t = 2048 - 31
// (a 0), since the shift of a negative value rounds down.
KELVO_ALWAYS_INLINE probability adapted(std::uint32_t prob, std::uint32_t bit) {
  const std::uint32_t target = (bit - 1) & (probability_one - (1u << probability_adapt_shift) + 1);
  return static_cast<probability>(
      prob - static_cast<std::uint32_t>(static_cast<std::int32_t>(prob - target) >>
                                        probability_adapt_shift));
}

// One bit by selects, with the probability `prob`. Returns the bit.
KELVO_ALWAYS_INLINE std::uint32_t select_bit(bit_source& rc, std::uint32_t prob) {
  const std::uint32_t bound = (rc.range >> probability_bits) * prob;
  const std::uint32_t code = rc.code;
  const std::uint32_t range_after_one = opaque(rc.range - bound);
  const std::uint32_t code_after_one = opaque(code - bound);
  rc.range = opaque(code) >= opaque(bound) ? range_after_one : bound;
  rc.code = opaque(code) >= opaque(bound) ? code_after_one : code;
  return code >= bound ? 1 : 0;
}

// The same, and `then` becomes the one of if_zero and if_one that the bit selects, `then2` the
// one of if_zero2 and if_one2: values the next bit needs, made ready before this bit is known.
KELVO_ALWAYS_INLINE std::uint32_t select_bit(bit_source& rc, std::uint32_t prob,
                                             std::uint32_t& then, std::uint32_t if_zero,
                                             std::uint32_t if_one, std::uint32_t& then2,
                                             std::uint32_t if_zero2, std::uint32_t if_one2) {
  const std::uint32_t bound = (rc.range >> probability_bits) * prob;
  const std::uint32_t code = rc.code;
  const std::uint32_t range_after_one = opaque(rc.range - bound);
  const std::uint32_t code_after_one = opaque(code - bound);
  rc.range = opaque(code) >= opaque(bound) ? range_after_one : bound;
  rc.code = opaque(code) >= opaque(bound) ? code_after_one : code;
  // A third select in the same place is turned into a branch; after this point it is not.
  asm("" : "+r"(rc.range), "+r"(rc.code));
  if_zero = opaque(if_zero);
  if_one = opaque(if_one);
  if_zero2 = opaque(if_zero2);
  if_one2 = opaque(if_one2);
  then = opaque(code) >= opaque(bound) ? if_one : if_zero;
  then2 = opaque(code) >= opaque(bound) ? if_one2 : if_zero2;
  return code >= bound ? 1 : 0;
}

KELVO_ALWAYS_INLINE std::uint32_t select_bit(bit_source& rc, std::uint32_t prob,
                                             std::uint32_t& then, std::uint32_t if_zero,
                                             std::uint32_t if_one) {
  std::uint32_t unused;
  return select_bit(rc, prob, then, if_zero, if_one, unused, 0, 0);
}

// A bit tree of a fixed depth; the next bit's probability is one of the node's two children,
// both loaded while the bit that chooses between them is decoded.
template <std::uint32_t depth, bool last>
KELVO_ALWAYS_INLINE std::uint32_t select_tree(bit_source& rc, probability* probabilities) {
  std::uint32_t symbol = 1;
  std::uint32_t prob = probabilities[1];
#pragma GCC unroll 8
  for (std::uint32_t i = 1; i <= depth; ++i) {
    const std::uint32_t this_prob = prob;
    const std::uint32_t bit = i < depth ? select_bit(rc, this_prob, prob, probabilities[2 * symbol],
                                                     probabilities[2 * symbol + 1])
                                        : select_bit(rc, this_prob);
    probabilities[symbol] = adapted(this_prob, bit);
    symbol = 2 * symbol + bit;
    if (i < depth || !last) normalize(rc);
  }
  return symbol - (1u << depth);
}

// A reverse tree of `bits` bits, least significant first, added to value; ends the symbol.
[[maybe_unused]] KELVO_ALWAYS_INLINE void select_reverse_tree(bit_source& rc, probability* tree,
                                                              std::uint32_t bits,
                                                              std::uint32_t& value) {
  std::uint32_t node = 1;
#pragma GCC unroll 4
  for (std::uint32_t i = 0; i < bits; ++i) {
    if (i != 0) normalize(rc);
    const std::uint32_t prob = tree[node];
    const std::uint32_t bit = select_bit(rc, prob);
    tree[node] = adapted(prob, bit);
    node = 2 * node + bit;
    value += bit << i;
  }
}

// A bit tree of a fixed depth, unrolled: no loop counter and no end test per bit. `last`: the
// tree ends the symbol.
template <std::uint32_t depth, bool last>
KELVO_ALWAYS_INLINE std::uint32_t fixed_tree(bit_source& rc, probability* probabilities) {
  if constexpr (selected_tree_bits) return select_tree<depth, last>(rc, probabilities);
  std::uint32_t symbol = 1;
  if constexpr (depth >= 8) tree_bit<true>(rc, probabilities + symbol, symbol);
  if constexpr (depth >= 7) tree_bit<true>(rc, probabilities + symbol, symbol);
  if constexpr (depth >= 6) tree_bit<true>(rc, probabilities + symbol, symbol);
  if constexpr (depth >= 5) tree_bit<true>(rc, probabilities + symbol, symbol);
  if constexpr (depth >= 4) tree_bit<true>(rc, probabilities + symbol, symbol);
  tree_bit<true>(rc, probabilities + symbol, symbol);
  tree_bit<true>(rc, probabilities + symbol, symbol);
  tree_bit<!last>(rc, probabilities + symbol, symbol);
  return symbol - (1u << depth);
}

template <bool last>
KELVO_ALWAYS_INLINE std::uint32_t decode_match_length(bit_source& rc, length_coder& lengths,
                                                      std::uint32_t position_state) {
  if (!flag_bit<true>(rc, &lengths.choice)) {
    return lzma_match_length_min +
           fixed_tree<lzma_length_low_bits, last>(rc, lengths.low[position_state]);
  }
  if (!flag_bit<true>(rc, &lengths.choice2)) {
    return lzma_match_length_min + (1u << lzma_length_low_bits) +
           fixed_tree<lzma_length_mid_bits, last>(rc, lengths.mid[position_state]);
  }
  if constexpr (selected_tree_bits) {
    return lzma_match_length_min + (1u << lzma_length_low_bits) + (1u << lzma_length_mid_bits) +
           fixed_tree<lzma_length_high_bits, last>(rc, lengths.high);
  }
  // Eight bits in a loop: long matches are rare enough that the code size of another
  // unrolled tree buys nothing.
  std::uint32_t symbol = 1;
  do {
    tree_bit<true>(rc, lengths.high + symbol, symbol);
  } while (symbol < (1u << (lzma_length_high_bits - 1)));
  tree_bit<!last>(rc, lengths.high + symbol, symbol);
  return lzma_match_length_min + (1u << lzma_length_low_bits) + (1u << lzma_length_mid_bits) +
         symbol - (1u << lzma_length_high_bits);
}

// The distance of a match with a new distance: its slot, then the slot's low bits. Ends the
// symbol.
KELVO_ALWAYS_INLINE std::uint32_t decode_distance(bit_source& rc, lzma_decoder& model,
                                                  std::uint32_t length_class) {
  const std::uint32_t slot = fixed_tree<6, true>(rc, model.distance_slot_tree[length_class]);
  if (slot < 4) return slot;
  normalize(rc);
  const std::uint32_t bits = (slot >> 1) - 1;
  std::uint32_t distance = 2 + (slot & 1);
  if (slot < lzma_full_distance_slot) {
    distance <<= bits;
    // The slot's reverse tree: node i is entry distance - slot - 1 + i.
    probability* const tree = model.distance_low_bits + distance - slot - 1;
    if constexpr (selected_tree_bits) {
      select_reverse_tree(rc, tree, bits, distance);
      return distance;
    }
    std::uint32_t node = 1;
    std::uint32_t weight = 1;
    for (; weight < (1u << (bits - 1)); weight <<= 1) {
      tree_bit<true>(rc, tree + node, node, distance, weight);
    }
    tree_bit<false>(rc, tree + node, node, distance, weight);
    return distance;
  }
  // Direct bits: code - range, read as signed, is negative for a 0 bit. The sign, not the
  // borrow, decides, so that even a code at or above the range (corrupt data) gives the bits
  // of range_decoder.hpp's decode_direct_bits.
  std::uint32_t count = bits - lzma_alignment_bits;
  do {
    rc.range >>= 1;
    if constexpr (selected_tree_bits) {
      // A select, not a branch: direct bits are as good as random.
      const std::uint32_t rest = opaque(rc.code - rc.range);
      rc.code = static_cast<std::int32_t>(rest) < 0 ? rc.code : rest;
      distance = (distance << 1) + 1 - (rest >> 31);
      normalize(rc);
      continue;
    }
    rc.code -= rc.range;
    if (static_cast<std::int32_t>(rc.code) < 0) {
      rc.code += rc.range;
      distance <<= 1;
    } else {
      distance = (distance << 1) + 1;
    }
    normalize(rc);
  } while (--count != 0);
  distance <<= lzma_alignment_bits;
  // The four alignment bits, a reverse tree: least significant first.
  probability* const align = model.alignment_bits;
  if constexpr (selected_tree_bits) {
    select_reverse_tree(rc, align, lzma_alignment_bits, distance);
    return distance;
  }
  std::uint32_t node = 1;
  tree_bit<true>(rc, align + node, node, distance, 1);
  tree_bit<true>(rc, align + node, node, distance, 2);
  tree_bit<true>(rc, align + node, node, distance, 4);
  tree_bit<false>(rc, align + node, node, distance, 8);
  return distance;
}

// A matched literal: guided by the byte at the last distance while the decoded bits agree with
// it (offset 0x100); from the first difference on, offset is 0 and the plain part of the coder
// serves.
template <bool then_normalize>
KELVO_ALWAYS_INLINE void matched_bit(bit_source& rc, probability* literal, std::uint32_t& symbol,
                                     std::uint32_t& offset, std::uint32_t& match_byte) {
  match_byte <<= 1;
  const std::uint32_t match_bit = match_byte & offset;
  probability* const p = literal + offset + match_bit + symbol;
  const std::uint32_t prob = *p;
  const std::uint32_t bound = (rc.range >> probability_bits) * prob;
  if (rc.code < bound) {
    rc.range = bound;
    *p = static_cast<probability>(prob + ((probability_one - prob) >> probability_adapt_shift));
    symbol = symbol << 1;
    offset &= ~match_bit;
    if constexpr (then_normalize) normalize(rc);
  } else {
    rc.range -= bound;
    rc.code -= bound;
    *p = static_cast<probability>(prob - (prob >> probability_adapt_shift));
    symbol = (symbol << 1) + 1;
    offset &= match_bit;
    if constexpr (then_normalize) normalize(rc);
  }
}

// The same literal with selects (selected_tree_bits). A 1 keeps offset only where the match
// bit was 1, a 0 only where it was 0. As in select_tree, the two probabilities that the next bit
// may need are loaded while this bit is decoded, here with the offset each of them goes with.
[[maybe_unused]] KELVO_ALWAYS_INLINE std::uint32_t select_matched_literal(
    bit_source& rc, probability* literal, std::uint32_t match_byte) {
  std::uint32_t symbol = 1;
  std::uint32_t offset = 0x100;
  match_byte <<= 1;
  std::uint32_t match_bit = match_byte & offset;
  std::uint32_t prob = literal[offset + match_bit + symbol];
#pragma GCC unroll 8
  for (std::uint32_t i = 1; i <= 8; ++i) {
    const std::uint32_t index = offset + match_bit + symbol;
    const std::uint32_t this_prob = prob;
    std::uint32_t bit;
    if (i < 8) {
      match_byte <<= 1;
      const std::uint32_t offset_zero = offset & ~match_bit;
      const std::uint32_t offset_one = match_bit;
      bit = select_bit(rc, this_prob, prob,
                       literal[offset_zero + (match_byte & offset_zero) + 2 * symbol],
                       literal[offset_one + (match_byte & offset_one) + 2 * symbol + 1], offset,
                       offset_zero, offset_one);
      match_bit = match_byte & offset;
    } else {
      bit = select_bit(rc, this_prob);
    }
    literal[index] = adapted(this_prob, bit);
    symbol = 2 * symbol + bit;
    if (i < 8) normalize(rc);
  }
  return symbol;
}

// Ends the symbol.
KELVO_ALWAYS_INLINE std::uint32_t matched_literal(bit_source& rc, probability* literal,
                                                  std::uint32_t match_byte) {
  if constexpr (selected_tree_bits) return select_matched_literal(rc, literal, match_byte);
  std::uint32_t symbol = 1;
  std::uint32_t offset = 0x100;
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<true>(rc, literal, symbol, offset, match_byte);
  matched_bit<false>(rc, literal, symbol, offset, match_byte);
  return symbol;
}

// Where a core may not load a word from an unaligned address, a match whose distance is a
// multiple of 4 is copied in aligned words (source and destination then share their alignment,
// and a source at least 4 bytes behind has each word complete before it is read), other
// matches byte by byte. Elsewhere, 8-byte chunks of any alignment serve every match whose
// source lies at least 8 bytes back (16-byte chunks at least 16 back, which halve the rounds and
// the wrong guesses of their exit test), and, in whole_buffer mode, may run past the match's
// end: what lies ahead of the position there is output this run writes later, never history.
// The image takes the word copies (code_paths.hpp); the host tests build both forms.
KELVO_ALWAYS_INLINE void copy_match_bytes(std::uint8_t* to, std::uint32_t n, std::uint32_t distance,
                                          std::uint32_t room, [[maybe_unused]] bool whole_buffer) {
  const std::uint8_t* from = to - distance - 1;
  if constexpr (chunked_match_copy) {
    if (whole_buffer && distance >= 15 && room >= ((n + 15) & ~15u)) {
      copy_whole_chunks<16>(to, from, n);
      return;
    }
    if (whole_buffer && distance >= 7 && room >= ((n + 7) & ~7u)) {
      copy_whole_chunks<8>(to, from, n);
      return;
    }
    if (n >= 16 && distance >= 7) {
      for (; n >= 8; n -= 8, to += 8, from += 8) __builtin_memcpy(to, from, 8);
    }
  } else {
    if ((distance & 3) == 3 && n >= 8) {
      while ((reinterpret_cast<std::uintptr_t>(to) & 3) != 0) {
        *to++ = *from++;
        --n;
      }
      using aligned_word [[gnu::may_alias]] = std::uint32_t;
      do {
        *reinterpret_cast<aligned_word*>(to) = *reinterpret_cast<const aligned_word*>(from);
        to += 4;
        from += 4;
        n -= 4;
      } while (n >= 4);
    }
  }
  for (; n > 0; --n) *to++ = *from++;
}

[[gnu::noinline]] void copy_match_careful(dictionary_window& window, std::uint32_t position,
                                          std::uint32_t& length, std::uint32_t distance) {
  window.position = position;
  window_copy_match(window, length, distance);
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

// The hot loop of the whole decompressor. The range decoder's state, the window's position and
// the most used model scalars live in locals for the run and go back to the records at its
// end: the window's byte stores may alias anything in memory, so fields left in the records
// would be reloaded after every byte. Within a run the position only grows (the ring wraps in
// window_flush, between runs), so the window's `filled` is the larger of its value at the start
// and the position, and needs no update per byte.
bool lzma_decode_symbols(range_decoder& coder, dictionary_window& window, lzma_decoder& model) {
  bit_source rc{coder.range, coder.code, coder.source + coder.source_position};
  const std::uint8_t* const in_limit = coder.source + coder.source_limit;
  std::uint8_t* const buffer = window.buffer;
  std::uint32_t position = window.position;
  const std::uint32_t limit = window.limit;
  const std::uint32_t filled_before = window.filled;
  const std::uint32_t dictionary_size = window.dictionary_size;
  const bool whole_buffer = window.mode == xz_mode::whole_buffer;
  std::uint32_t rep0 = model.rep0;
  std::uint32_t state = model.state;
  std::uint32_t length = model.pending_length;
  const std::uint32_t literal_shift = 8 - model.lc;
  const std::uint32_t literal_pos_mask = model.literal_pos_mask;
  const std::uint32_t pos_mask = model.pos_mask;
  bool valid = true;

  // A match cut by the previous run's limit; its distance was checked when it was decoded.
  if (position < limit && length > 0 && rep0 < filled_before && rep0 < dictionary_size) {
    copy_match_careful(window, position, length, rep0);
    position = window.position;
  }

  while (position < limit && rc.in <= in_limit) {
    const std::uint32_t position_state = position & pos_mask;

    normalize(rc);
    if (!flag_bit<true>(rc, &model.match_flag[state][position_state])) {
      std::uint32_t previous = 0;
      if (__builtin_expect(position != 0, 1)) {
        previous = buffer[position - 1];
      } else if (filled_before != 0) {
        previous = buffer[window.end - 1];
      }
      // (previous >> (8 - lc)) + ((position & lp mask) << lc) in one shift.
      probability* const literal =
          model.literal_coder[(((position & literal_pos_mask) << 8) | previous) >> literal_shift];
      std::uint32_t symbol;
      if (state < lzma_literal_states) {
        symbol = fixed_tree<8, true>(rc, literal);
        state = state < 4 ? 0 : state - 3;
      } else {
        std::uint32_t match_index = position - rep0 - 1;
        if (rep0 >= position) match_index += window.end;
        const std::uint32_t match_byte =
            (position == 0 && filled_before == 0) ? 0 : buffer[match_index];
        symbol = matched_literal(rc, literal, match_byte);
        state = state <= 9 ? state - 3 : state - 6;
      }
      buffer[position++] = static_cast<std::uint8_t>(symbol);
      continue;
    }

    if (!flag_bit<true>(rc, &model.rep_flag[state])) {
      // A match with a new distance.
      state = state < lzma_literal_states ? 7 : 10;
      model.rep3 = model.rep2;
      model.rep2 = model.rep1;
      model.rep1 = rep0;
      length = decode_match_length<false>(rc, model.match_length_coder, position_state);
      const std::uint32_t length_class = length - lzma_match_length_min < lzma_length_classes - 1
                                             ? length - lzma_match_length_min
                                             : lzma_length_classes - 1;
      rep0 = decode_distance(rc, model, length_class);
    } else if (!flag_bit<true>(rc, &model.rep0_flag[state])) {
      // A 0 ends the symbol: one byte at rep0.
      if (!flag_bit<false>(rc, &model.long_rep0_flag[state][position_state])) {
        state = state < lzma_literal_states ? 9 : 11;
        length = 1;
      } else {
        normalize(rc);
        state = state < lzma_literal_states ? 8 : 11;
        length = decode_match_length<true>(rc, model.rep_length_coder, position_state);
      }
    } else {
      std::uint32_t distance;
      if (!flag_bit<true>(rc, &model.rep1_flag[state])) {
        distance = model.rep1;
      } else {
        if (!flag_bit<true>(rc, &model.rep2_flag[state])) {
          distance = model.rep2;
        } else {
          distance = model.rep3;
          model.rep3 = model.rep2;
        }
        model.rep2 = model.rep1;
      }
      model.rep1 = rep0;
      rep0 = distance;
      state = state < lzma_literal_states ? 8 : 11;
      length = decode_match_length<true>(rc, model.rep_length_coder, position_state);
    }

    // Valid only below the bytes decoded since the window reset (filled: the larger of the
    // count at the start of the run and the position) and below the dictionary size.
    if ((rep0 >= position && rep0 >= filled_before) || rep0 >= dictionary_size) {
      valid = false;
      break;
    }
    if (__builtin_expect(rep0 < position, 1)) {
      const std::uint32_t room = limit - position;
      const std::uint32_t n = room < length ? room : length;
      length -= n;
      copy_match_bytes(buffer + position, n, rep0, room, whole_buffer);
      position += n;
    } else {
      // The source wraps around the ring's end.
      copy_match_careful(window, position, length, rep0);
      position = window.position;
    }
  }

  if (valid) normalize(rc);

  coder.range = rc.range;
  coder.code = rc.code;
  coder.source_position = static_cast<std::uint32_t>(rc.in - coder.source);
  window.position = position;
  if (window.filled < position) window.filled = position;
  model.rep0 = rep0;
  model.state = state;
  model.pending_length = length;
  return valid;
}
