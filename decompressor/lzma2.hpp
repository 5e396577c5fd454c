#pragma once
// The LZMA2 chunk decoder: parses the chunk headers of one block's LZMA2 data, runs the LZMA
// symbol decoder over LZMA chunks and copies stored chunks through the dictionary window.
//
// Create once per decoder, reset at every block header (with the filter's dictionary byte),
// then call lzma2_decode() until it returns xz_done; every call takes what input it can and
// produces what output fits, and the next call goes on where it stopped.

#include <cstdint>

#include "dictionary.hpp"
#include "lzma_decoder.hpp"
#include "range_decoder.hpp"
#include "xz.hpp"

enum class lzma2_sequence : std::uint32_t {
  chunk_start = 0,
  unpacked_size_high = 1,
  unpacked_size_low = 2,
  packed_size_high = 3,
  packed_size_low = 4,
  properties_byte = 5,
  coder_start = 6,
  lzma_data = 7,
  stored_data = 8,
};

// The symbol decoder may read range_decoder_overread bytes past its source limit; `carry`
// keeps up to that many minus one bytes between passes, is topped up to twice the reserve, and
// has a reserve of zero fill behind a chunk's last byte.
constexpr std::uint32_t lzma2_carry_reserve = range_decoder_overread;
constexpr std::uint32_t lzma2_carry_fill = 2 * lzma2_carry_reserve;
constexpr std::uint32_t lzma2_carry_capacity = 3 * lzma2_carry_reserve;
constexpr std::uint32_t lzma2_dictionary_byte_max = 39;

struct lzma2_state {
  range_decoder coder;
  dictionary_window window;
  lzma2_sequence sequence;
  lzma2_sequence next_sequence;
  std::uint32_t unpacked_left;
  std::uint32_t packed_left;
  std::uint8_t window_reset_required;
  std::uint8_t properties_required;
  lzma_decoder model;
  std::uint32_t carry_size;
  std::uint8_t carry[lzma2_carry_capacity];
};

// Null when the heap cannot hold the record or, in fixed_window mode, its window.
lzma2_state* lzma2_state_create(xz_mode mode, std::uint32_t dictionary_max);
// Returns xz_more (0) on success, else xz_unsupported, xz_dict_too_big or xz_no_memory.
xz_status lzma2_state_reset(lzma2_state* state, std::uint8_t dictionary_byte);
void lzma2_state_destroy(lzma2_state* state);
xz_status lzma2_decode(lzma2_state* state, xz_io* io);

constexpr std::uint32_t lzma2_dictionary_size(std::uint8_t dictionary_byte) {
  return (2u + (dictionary_byte & 1u)) << ((dictionary_byte >> 1) + 11);
}
