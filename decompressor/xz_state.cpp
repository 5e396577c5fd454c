/*
 * Builds, resets and frees the record that holds a decode's progress, with the branch stage and
 * the LZMA2 state hanging off it. Creation ends in a reset, so a new record is ready for its first
 * stream. Only the container's own fields are reset here; xz_decode_stream() resets the two
 * sub-decoders from the block header.
 */
#include "branch_filter.hpp"
#include "heap.hpp"
#include "lzma2.hpp"
#include "xz.hpp"

// The order of the requests is fixed (state, branch stage, LZMA2 state and, in fixed_window
// mode, its window) and a failure gives back everything taken so far.
xz_state* xz_state_create(xz_mode mode, std::uint32_t dictionary_max) {
  auto* state = static_cast<xz_state*>(heap_alloc(static_cast<std::int32_t>(sizeof(xz_state))));
  if (state == nullptr) return nullptr;
  state->mode = mode;
  state->branch_stage = branch_stage_create(mode == xz_mode::whole_buffer);
  if (state->branch_stage == nullptr) {
    heap_release(state);
    return nullptr;
  }
  state->lzma2 = lzma2_state_create(mode, dictionary_max);
  if (state->lzma2 == nullptr) {
    heap_release(state->branch_stage);
    heap_release(state);
    return nullptr;
  }
  xz_state_reset(state);
  return state;
}

void xz_state_reset(xz_state* state) {
  state->step = 0;
  state->shift = 0;
  state->running_crc = 0;
  state->idle_call_seen = 0;
  state->block_compressed = 0;
  state->block_uncompressed = 0;
  state->block_count = 0;
  __builtin_memset(&state->blocks_summary, 0, sizeof(state->blocks_summary));
  state->index_step = 0;
  state->index_size = 0;
  state->index_records_left = 0;
  __builtin_memset(&state->index_summary, 0, sizeof(state->index_summary));
  state->scratch_position = 0;
  // The first step collects the stream header, so scratch must expect exactly its 12 bytes.
  state->scratch_size = xz_stream_header_size;
}

void xz_state_destroy(xz_state* state) {
  if (state == nullptr) return;
  // The sub-decoders go first because their pointers live in the record, which is freed last.
  lzma2_state_destroy(state->lzma2);
  heap_release(state->branch_stage);
  heap_release(state);
}
