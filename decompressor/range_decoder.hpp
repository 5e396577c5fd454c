#pragma once
// The LZMA range decoder: adaptive binary decoding with 11-bit probabilities, bit trees,
// reverse bit trees and direct bits.
//
// Source bytes are read without a bound test: the symbol decoder begins a symbol only while
// source_position <= source_limit, and one symbol plus the closing normalisation reads at most
// range_decoder_overread bytes beyond that, which the LZMA2 layer guarantees exist.
//
// The symbol loop (lzma_decoder.cpp) decodes its bits in forms of its own, on range, code and
// a source pointer that it holds in registers for a run; the bit operations below are the plain
// forms that it follows bit for bit, and the reference that its comments point to.

#include <cstdint>

#include "code_paths.hpp"
#include "xz.hpp"

struct range_decoder {
  std::uint32_t range;
  std::uint32_t code;
  std::uint32_t start_bytes_left;
  const std::uint8_t* source;
  std::uint32_t source_position;
  std::uint32_t source_limit;
};

using probability = std::uint16_t;

constexpr std::uint32_t range_top = 1u << 24;
constexpr std::uint32_t probability_bits = 11;
constexpr std::uint32_t probability_one = 1u << probability_bits;
constexpr probability probability_start = probability_one / 2;
constexpr std::uint32_t probability_adapt_shift = 5;
constexpr std::uint32_t range_decoder_start_bytes = 5;
constexpr std::uint32_t range_decoder_overread = 21;

KELVO_ALWAYS_INLINE void range_decoder_reset(range_decoder& coder) {
  coder.range = 0xFFFFFFFFu;
  coder.code = 0;
  coder.start_bytes_left = range_decoder_start_bytes;
}

// The first start byte is shifted out of the 32-bit code by the four that follow; its value
// does not matter.
inline bool range_decoder_start(range_decoder& coder, xz_io& io) {
  while (coder.start_bytes_left > 0) {
    if (io.input_pos == io.input_size) return false;
    coder.code = (coder.code << 8) | io.input[io.input_pos++];
    --coder.start_bytes_left;
  }
  return true;
}

KELVO_ALWAYS_INLINE bool range_decoder_finished(const range_decoder& coder) {
  return coder.code == 0;
}

// Only the reference bits below call it; the symbol loop normalises its own copy (normalize).
KELVO_ALWAYS_INLINE void range_decoder_normalize(range_decoder& coder) {
  if (coder.range < range_top) {
    coder.range <<= 8;
    coder.code = (coder.code << 8) | coder.source[coder.source_position++];
  }
}

// Nothing in the image calls it: the reference of the symbol loop's flag_bit and tree_bit.
KELVO_ALWAYS_INLINE std::uint32_t decode_bit(range_decoder& coder, probability& p) {
  range_decoder_normalize(coder);
  const std::uint32_t bound = (coder.range >> probability_bits) * p;
  if (coder.code < bound) {
    coder.range = bound;
    p = static_cast<probability>(p + ((probability_one - p) >> probability_adapt_shift));
    return 0;
  }
  coder.range -= bound;
  coder.code -= bound;
  p = static_cast<probability>(p - (p >> probability_adapt_shift));
  return 1;
}

// Result in count .. 2 * count - 1; callers subtract count.
// Nothing in the image calls it: the reference of the symbol loop's fixed_tree.
KELVO_ALWAYS_INLINE std::uint32_t decode_bit_tree(range_decoder& coder, probability* probabilities,
                                                  std::uint32_t count) {
  std::uint32_t symbol = 1;
  do {
    symbol = 2 * symbol + decode_bit(coder, probabilities[symbol]);
  } while (symbol < count);
  return symbol;
}

// Nothing in the image calls it: the reference of the reverse trees in decode_distance.
KELVO_ALWAYS_INLINE void decode_reverse_bit_tree(range_decoder& coder, probability* probabilities,
                                                 std::uint32_t bits, std::uint32_t& value) {
  std::uint32_t symbol = 1;
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::uint32_t bit = decode_bit(coder, probabilities[symbol]);
    symbol = 2 * symbol + bit;
    value += bit << i;
  }
}

// Nothing in the image calls it: the reference of the direct bits in decode_distance.
KELVO_ALWAYS_INLINE void decode_direct_bits(range_decoder& coder, std::uint32_t& value,
                                            std::uint32_t count) {
  do {
    range_decoder_normalize(coder);
    coder.range >>= 1;
    coder.code -= coder.range;
    // All ones when the subtraction went below zero, i.e. the bit is 0.
    const std::uint32_t mask = 0u - (coder.code >> 31);
    coder.code += coder.range & mask;
    value = 2 * value + (mask + 1);
  } while (--count != 0);
}
