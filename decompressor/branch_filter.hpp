#pragma once
// The ARM branch-filter stage between the LZMA2 decoder and the output.
//
// The encoder replaced the offset of every BL instruction by its absolute target; the stage
// turns targets back into offsets, in place in the output. When output room comes in pieces,
// a word may be only partly written; the stage then holds up to 16 bytes between calls. In
// whole_buffer mode it decodes the block straight into the output and converts it in one pass
// once the LZMA2 data are complete.

#include <cstdint>

#include "xz.hpp"

struct lzma2_state;

constexpr std::uint8_t arm_branch_filter_id = 0x07;
constexpr std::uint32_t branch_stage_held_capacity = 16;

struct branch_stage_state {
  std::uint32_t filter_id;
  xz_status lzma2_result;
  std::uint8_t whole_buffer_run;
  std::uint32_t convert_position;  // block offset of the first byte not yet converted
  std::uint8_t* saved_output;
  std::uint32_t saved_output_pos;
  std::uint32_t saved_output_size;
  std::uint32_t ready_count;  // converted bytes at the front of `held`
  std::uint32_t held_count;
  std::uint8_t held[branch_stage_held_capacity];
};

branch_stage_state* branch_stage_create(bool whole_buffer);
// Returns 0 (xz_more) on success or xz_unsupported.
xz_status branch_stage_reset(branch_stage_state* stage, std::uint8_t filter_id);
xz_status branch_stage_run(branch_stage_state* stage, lzma2_state* lzma2, xz_io* io);
// Converts in place; returns the bytes looked at (size rounded down to a multiple of 4).
std::uint32_t arm_branch_decode(branch_stage_state* stage, std::uint8_t* data, std::uint32_t size);
void branch_stage_flush(branch_stage_state* stage, xz_io* io);
