#include "branch_filter.hpp"

#include "code_paths.hpp"
#include "heap.hpp"
#include "lzma2.hpp"

namespace {

constexpr std::uint8_t arm_bl_always = 0xEB;  // top byte of BL with condition AL
constexpr std::uint32_t arm_pc_ahead = 8;  // the PC reads two instructions ahead

}  // namespace

branch_stage_state* branch_stage_create(bool whole_buffer) {
  auto* stage = static_cast<branch_stage_state*>(
      heap_alloc(static_cast<std::int32_t>(sizeof(branch_stage_state))));
  if (stage == nullptr) return nullptr;
  stage->whole_buffer_run = whole_buffer ? 1 : 0;
  return stage;
}

xz_status branch_stage_reset(branch_stage_state* stage, std::uint8_t filter_id) {
  if (filter_id != arm_branch_filter_id) return xz_status::xz_unsupported;
  stage->filter_id = arm_branch_filter_id;
  stage->lzma2_result = xz_status::xz_more;
  stage->convert_position = 0;
  stage->ready_count = 0;
  stage->held_count = 0;
  return xz_status::xz_more;
}

namespace {

// The word at `word` holds a BL whose stored field is the absolute target; `pc` is the block
// offset of the instruction plus 8, which the offset is relative to.
KELVO_ALWAYS_INLINE void convert_branch(std::uint8_t* word, std::uint32_t pc) {
  std::uint32_t v = word[0] | static_cast<std::uint32_t>(word[1]) << 8 |
                    static_cast<std::uint32_t>(word[2]) << 16;
  v = ((v << 2) - pc) >> 2;
  word[0] = static_cast<std::uint8_t>(v);
  word[1] = static_cast<std::uint8_t>(v >> 8);
  word[2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace

// BLs are a few words in a hundred, so the pass is mostly the test of each word's top byte:
// four words per round, and each word's block offset taken from its address (modulo 2^32)
// rather than counted. Byte loads only, so the data may have any alignment.
std::uint32_t arm_branch_decode(branch_stage_state* stage, std::uint8_t* data, std::uint32_t size) {
  const std::uint32_t n = size & ~3u;
  const std::uint32_t pc_bias = stage->convert_position + arm_pc_ahead -
                                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
  std::uint8_t* p = data;
  std::uint8_t* const end = data + n;
  const auto pc_of = [pc_bias](const std::uint8_t* word) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word)) + pc_bias;
  };
  for (; end - p >= 16; p += 16) {
    if (p[3] == arm_bl_always) convert_branch(p, pc_of(p));
    if (p[7] == arm_bl_always) convert_branch(p + 4, pc_of(p + 4));
    if (p[11] == arm_bl_always) convert_branch(p + 8, pc_of(p + 8));
    if (p[15] == arm_bl_always) convert_branch(p + 12, pc_of(p + 12));
  }
  for (; p != end; p += 4) {
    if (p[3] == arm_bl_always) convert_branch(p, pc_of(p));
  }
  return n;
}

void branch_stage_flush(branch_stage_state* stage, xz_io* io) {
  const std::uint32_t room = io->output_size - io->output_pos;
  const std::uint32_t n = room < stage->ready_count ? room : stage->ready_count;
  __builtin_memcpy(io->output + io->output_pos, stage->held, n);
  io->output_pos += n;
  stage->held_count -= n;
  stage->ready_count -= n;
  // The ranges may overlap, hence memmove; unconverted bytes behind the ready ones move up too.
  __builtin_memmove(stage->held, stage->held + n, stage->held_count);
}

xz_status branch_stage_run(branch_stage_state* stage, lzma2_state* lzma2, xz_io* io) {
  if (stage->ready_count != 0) {
    branch_stage_flush(stage, io);
    if (stage->ready_count != 0) return xz_status::xz_more;
    if (stage->lzma2_result == xz_status::xz_done) return xz_status::xz_done;
  }

  if (stage->held_count == 0 || stage->held_count < io->output_size - io->output_pos) {
    std::uint32_t start = io->output_pos;
    __builtin_memcpy(io->output + io->output_pos, stage->held, stage->held_count);
    io->output_pos += stage->held_count;

    stage->lzma2_result = lzma2_decode(lzma2, io);
    if (stage->lzma2_result == xz_status::xz_done) {
      // The block's last 0 to 3 bytes stay unconverted.
      stage->convert_position +=
          arm_branch_decode(stage, io->output + start, io->output_pos - start);
      return xz_status::xz_done;
    }
    if (stage->lzma2_result != xz_status::xz_more) return stage->lzma2_result;
    // A whole-buffer decode that stops here was cut short; the container reports it.
    if (stage->whole_buffer_run) return xz_status::xz_more;

    const std::uint32_t count =
        arm_branch_decode(stage, io->output + start, io->output_pos - start);
    stage->convert_position += count;
    start += count;
    // The unconverted tail goes back into `held` until its word is complete.
    stage->held_count = io->output_pos - start;
    io->output_pos = start;
    __builtin_memcpy(stage->held, io->output + io->output_pos, stage->held_count);
    // The decoder stopped for want of input, not of room: decoding into `held` gains nothing.
    if (io->output_pos + stage->held_count < io->output_size) return xz_status::xz_more;
  }

  if (io->output_pos >= io->output_size) return stage->lzma2_result;

  // Little room is left: decode into `held` so that whole words can be converted.
  stage->saved_output = io->output;
  stage->saved_output_pos = io->output_pos;
  stage->saved_output_size = io->output_size;
  io->output = stage->held;
  io->output_pos = stage->held_count;
  io->output_size = branch_stage_held_capacity;
  stage->lzma2_result = lzma2_decode(lzma2, io);
  stage->held_count = io->output_pos;
  io->output = stage->saved_output;
  io->output_pos = stage->saved_output_pos;
  io->output_size = stage->saved_output_size;

  if (stage->lzma2_result > xz_status::xz_done) return stage->lzma2_result;

  const std::uint32_t count = arm_branch_decode(stage, stage->held, stage->held_count);
  stage->convert_position += count;
  stage->ready_count = count;
  // The final 0 to 3 bytes are released unconverted.
  if (stage->lzma2_result == xz_status::xz_done) stage->ready_count = stage->held_count;
  branch_stage_flush(stage, io);
  return stage->ready_count != 0 ? xz_status::xz_more : stage->lzma2_result;
}
