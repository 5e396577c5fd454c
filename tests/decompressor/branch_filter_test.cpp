// The ARM branch-filter stage: the conversion itself, its block-relative positions, and the
// stage's refusal of other filters.

#include <gtest/gtest.h>

#include <algorithm>

#include "decompressor/branch_filter.hpp"
#include "decompressor/lzma2.hpp"
#include "decompressor/xz_host.hpp"
#include "xz_fixture.hpp"

namespace {

struct conversion_case {
  const char* name;
  std::uint32_t block_offset;  // where the bytes stand in the block
  bytes before;
  bytes after;
};

const conversion_case conversion_cases[] = {
    {"forward_branch", 0x20, {0x4A, 0x00, 0x00, 0xEB}, {0x40, 0x00, 0x00, 0xEB}},
    {"backward_branch_wraps", 0x100, {0x10, 0x00, 0x00, 0xEB}, {0xCE, 0xFF, 0xFF, 0xEB}},
    {"plain_branch_untouched", 0x20, {0x4A, 0x00, 0x00, 0xEA}, {0x4A, 0x00, 0x00, 0xEA}},
    {"conditional_bl_untouched", 0x20, {0x4A, 0x00, 0x00, 0x0B}, {0x4A, 0x00, 0x00, 0x0B}},
    {"tail_bytes_untouched",
     0x20,
     {0x4A, 0x00, 0x00, 0xEB, 0x4A, 0x00, 0xEB},
     {0x40, 0x00, 0x00, 0xEB, 0x4A, 0x00, 0xEB}},
};

class branch_conversion : public ::testing::TestWithParam<conversion_case> {};

// The position is the block offset of data[0]: the stage adds it to each word's own offset.
TEST_P(branch_conversion, converts_in_place) {
  branch_stage_state stage{};
  ASSERT_EQ(branch_stage_reset(&stage, 0x07), xz_status::xz_more);
  stage.convert_position = GetParam().block_offset;
  bytes data = GetParam().before;
  EXPECT_EQ(arm_branch_decode(&stage, data.data(), static_cast<std::uint32_t>(data.size())),
            data.size() & ~std::size_t{3});
  EXPECT_EQ(data, GetParam().after);
  EXPECT_EQ(stage.convert_position, GetParam().block_offset) << "callers advance it";
}

INSTANTIATE_TEST_SUITE_P(cases, branch_conversion, ::testing::ValuesIn(conversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pass takes four words a round and the rest one by one, and reads each word's block
// offset from its address: every length around the round, at every alignment of the data and
// with a position that wraps, gives the conversion word by word.
TEST(branch_conversion, every_length_and_alignment_matches_the_word_by_word_rule) {
  bytes words = random_data(200, 41);
  for (std::size_t i = 3; i < words.size(); i += 4) {
    if (words[i] & 1) words[i] = 0xEB;
  }
  for (std::uint32_t alignment : {0u, 1u, 2u, 3u}) {
    for (std::uint32_t size = 0; size <= 70; ++size) {
      for (std::uint32_t position : {0u, 0x1234u, 0xFFFFFFF0u}) {
        bytes memory(size + alignment + 8, 0x55);
        std::copy(words.begin(), words.begin() + size, memory.begin() + alignment);
        bytes expected = memory;
        for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
          std::uint8_t* w = expected.data() + alignment + i;
          if (w[3] != 0xEB) continue;
          std::uint32_t v = w[0] | w[1] << 8 | static_cast<std::uint32_t>(w[2]) << 16;
          v = ((v << 2) - (position + i + 8)) >> 2;
          w[0] = static_cast<std::uint8_t>(v);
          w[1] = static_cast<std::uint8_t>(v >> 8);
          w[2] = static_cast<std::uint8_t>(v >> 16);
        }
        branch_stage_state stage{};
        ASSERT_EQ(branch_stage_reset(&stage, 0x07), xz_status::xz_more);
        stage.convert_position = position;
        EXPECT_EQ(arm_branch_decode(&stage, memory.data() + alignment, size), size & ~3u);
        EXPECT_EQ(memory, expected)
            << size << " bytes at alignment " << alignment << " from " << position;
      }
    }
  }
}

TEST(branch_stage, refuses_other_filters_and_changes_nothing) {
  branch_stage_state stage{};
  ASSERT_EQ(branch_stage_reset(&stage, 0x07), xz_status::xz_more);
  stage.convert_position = 44;
  for (std::uint8_t id : {0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x21}) {
    EXPECT_EQ(branch_stage_reset(&stage, id), xz_status::xz_unsupported) << int(id);
  }
  EXPECT_EQ(stage.convert_position, 44u);
  EXPECT_EQ(stage.filter_id, 0x07u);
}

// Each block converts from its own offset 0, so two identical blocks decode alike.
TEST(branch_stage, every_block_starts_at_position_zero) {
  const bytes plain = arm_like_data(4002, 9);
  const hand_block block = {arm_lzma2_filter_flags(0), lzma2_encode_raw(plain, 6, true, 4096),
                            plain};
  const decode_result r = decode_whole(hand_stream({block, block}), 2 * 4002);
  ASSERT_EQ(r.status, xz_status::xz_done);
  EXPECT_TRUE(bytes(r.output.begin(), r.output.begin() + 4002) == plain);
  EXPECT_TRUE(bytes(r.output.begin() + 4002, r.output.end()) == plain);
}

// Whole-buffer mode converts only once the block's LZMA2 data are complete; a cut block
// stops with nothing converted and is the container's to report.
TEST(branch_stage, whole_buffer_cut_block_converts_nothing) {
  const bytes plain = arm_like_data(20'000, 10);
  const bytes lzma2 = lzma2_encode_raw(plain, 6, true, 1u << 16);
  test_heap heap;
  branch_stage_state* stage = branch_stage_create(true);
  lzma2_state* decoder = lzma2_state_create(xz_mode::whole_buffer, 0);
  ASSERT_NE(stage, nullptr);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(branch_stage_reset(stage, 0x07), xz_status::xz_more);
  ASSERT_EQ(lzma2_state_reset(decoder, 0x0C), xz_status::xz_more);
  bytes output(plain.size());
  xz_io io{lzma2.data(),  0, static_cast<std::uint32_t>(lzma2.size() / 2),
           output.data(), 0, static_cast<std::uint32_t>(output.size())};
  EXPECT_EQ(branch_stage_run(stage, decoder, &io), xz_status::xz_more);
  EXPECT_GT(io.output_pos, 0u);
  EXPECT_EQ(stage->convert_position, 0u);
  EXPECT_EQ(stage->held_count, 0u);
  lzma2_state_destroy(decoder);
  heap_release(stage);
}

}  // namespace
