#pragma once
// The LZMA model and symbol decoder: literals, matches with a new distance and matches at one
// of the four most recent distances, written into the dictionary window.
//
// The LZMA2 layer places the coded bytes (range_decoder::source and its limit), bounds the
// window, and calls lzma_decode_symbols() as often as input and output allow; a match cut by
// the window's limit is finished by the next call. There is no end-of-data marker: its
// all-ones distance fails the distance test like any other invalid distance.

#include <cstddef>
#include <cstdint>

#include "dictionary.hpp"
#include "range_decoder.hpp"

constexpr std::uint32_t lzma_states = 12;
constexpr std::uint32_t lzma_literal_states = 7;  // states 0..6 follow a literal
constexpr std::uint32_t lzma_position_states_max = 16;
constexpr std::uint32_t lzma_literal_coders = 16;  // lc + lp <= 4
constexpr std::uint32_t lzma_literal_coder_size = 0x300;
constexpr std::uint32_t lzma_length_classes = 4;
constexpr std::uint32_t lzma_distance_slots = 64;
constexpr std::uint32_t lzma_full_distance_slot = 14;  // first slot with alignment bits
constexpr std::uint32_t lzma_low_distance_bits_size = 114;
constexpr std::uint32_t lzma_alignment_bits = 4;
constexpr std::uint32_t lzma_length_low_bits = 3;
constexpr std::uint32_t lzma_length_mid_bits = 3;
constexpr std::uint32_t lzma_length_high_bits = 8;
constexpr std::uint32_t lzma_match_length_min = 2;

struct length_coder {
  probability choice;
  probability choice2;
  probability low[lzma_position_states_max][1 << lzma_length_low_bits];
  probability mid[lzma_position_states_max][1 << lzma_length_mid_bits];
  probability high[1 << lzma_length_high_bits];
};

struct lzma_decoder {
  std::uint32_t rep0;
  std::uint32_t rep1;
  std::uint32_t rep2;
  std::uint32_t rep3;
  std::uint32_t state;
  std::uint32_t pending_length;
  std::uint32_t lc;
  std::uint32_t literal_pos_mask;
  std::uint32_t pos_mask;
  probability match_flag[lzma_states][lzma_position_states_max];
  probability rep_flag[lzma_states];
  probability rep0_flag[lzma_states];
  probability rep1_flag[lzma_states];
  probability rep2_flag[lzma_states];
  probability long_rep0_flag[lzma_states][lzma_position_states_max];
  probability distance_slot_tree[lzma_length_classes][lzma_distance_slots];
  probability distance_low_bits[lzma_low_distance_bits_size];
  probability alignment_bits[1 << lzma_alignment_bits];
  length_coder match_length_coder;
  length_coder rep_length_coder;
  probability literal_coder[lzma_literal_coders][lzma_literal_coder_size];
};

constexpr std::uint32_t lzma_probability_count = 14134;
static_assert(sizeof(length_coder) == 514 * sizeof(probability));
static_assert(offsetof(lzma_decoder, literal_coder) + sizeof(lzma_decoder::literal_coder) -
                      offsetof(lzma_decoder, match_flag) ==
                  lzma_probability_count * sizeof(probability),
              "one sweep over the probabilities resets them all");

// Fresh model: distances, state and pending length 0, every probability one half; also resets
// the range decoder. lc and the masks are set beforehand by the caller.
void lzma_state_reset(lzma_decoder& model, range_decoder& coder);

// Decodes symbols into the window until its limit, or until the source position passes the
// source limit between two symbols. False: an invalid distance (corrupt data).
bool lzma_decode_symbols(range_decoder& coder, dictionary_window& window, lzma_decoder& model);
