#pragma once
// The LZMA range decoder: adaptive binary decoding with 11-bit probabilities, bit trees,
// reverse bit trees and direct bits.
//
// Source bytes are read without a bound test: the symbol decoder begins a symbol only while
// source_position <= source_limit, and one symbol plus the closing normalisation reads at most
// range_decoder_overread bytes beyond that, which the LZMA2 layer guarantees exist.
//
// Everything is inline so that the symbol loop, working on a local copy of the record, keeps
// range, code and the source position in registers.

#include <cstdint>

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

#define RD_INLINE [[gnu::always_inline]] inline

RD_INLINE void range_decoder_reset(range_decoder& coder) {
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

RD_INLINE bool range_decoder_finished(const range_decoder& coder) { return coder.code == 0; }

RD_INLINE void range_decoder_normalize(range_decoder& coder) {
  if (coder.range < range_top) {
    coder.range <<= 8;
    coder.code = (coder.code << 8) | coder.source[coder.source_position++];
  }
}

RD_INLINE std::uint32_t decode_bit(range_decoder& coder, probability& p) {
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

// The same bit without a branch on its value: the bits of trees are close to random, and a
// mispredicted branch costs more than the few extra instructions.
RD_INLINE std::uint32_t decode_tree_bit(range_decoder& coder, probability& p) {
  range_decoder_normalize(coder);
  const std::uint32_t bound = (coder.range >> probability_bits) * p;
  const std::uint32_t bit = coder.code >= bound ? 1u : 0u;
  const std::uint32_t mask = 0u - bit;
  coder.range = bit ? coder.range - bound : bound;
  coder.code -= bound & mask;
  const std::uint32_t down = p - (p >> probability_adapt_shift);
  const std::uint32_t up = p + ((probability_one - p) >> probability_adapt_shift);
  p = static_cast<probability>(bit ? down : up);
  return bit;
}

// Result in count .. 2 * count - 1; callers subtract count.
RD_INLINE std::uint32_t decode_bit_tree(range_decoder& coder, probability* probabilities,
                                        std::uint32_t count) {
  std::uint32_t symbol = 1;
  do {
    symbol = 2 * symbol + decode_tree_bit(coder, probabilities[symbol]);
  } while (symbol < count);
  return symbol;
}

RD_INLINE void decode_reverse_bit_tree(range_decoder& coder, probability* probabilities,
                                       std::uint32_t bits, std::uint32_t& value) {
  std::uint32_t symbol = 1;
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::uint32_t bit = decode_tree_bit(coder, probabilities[symbol]);
    symbol = 2 * symbol + bit;
    value += bit << i;
  }
}

RD_INLINE void decode_direct_bits(range_decoder& coder, std::uint32_t& value,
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
