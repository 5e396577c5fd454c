// The bump heap: alignment, the limit one byte short of the end, the exhausted state, reclaim
// by the last release, and the all-or-nothing record creation on top of it.

#include <gtest/gtest.h>

#include "decompressor/branch_filter.hpp"
#include "decompressor/lzma2.hpp"
#include "decompressor/xz_host.hpp"
#include "xz_fixture.hpp"

namespace {

// The heap's addresses are only computed, never dereferenced, so any numbers serve.
class heap : public ::testing::Test {
 protected:
  void use(std::uintptr_t start, std::uintptr_t end) {
    heap_start = start;
    heap_end = end;
    heap_next = 0;
    heap_live_blocks = 0;
  }
  void TearDown() override { use(0, 0); }
  static std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  static constexpr std::uintptr_t start = 0x10000;
};

TEST_F(heap, zero_bytes_give_an_aligned_live_block) {
  use(start + 3, start + 0x1000);
  void* block = heap_alloc(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(address(block) % 8, 0u);
  EXPECT_EQ(address(block), start + 8);
  EXPECT_EQ(heap_live_blocks, 1);
}

TEST_F(heap, negative_size_changes_nothing) {
  use(start, start + 0x1000);
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(heap_next, 0u);
  EXPECT_EQ(heap_live_blocks, 0);
}

TEST_F(heap, a_block_must_end_before_the_last_byte) {
  use(start, start + 64);
  EXPECT_EQ(heap_alloc(64), nullptr);
  use(start, start + 64);
  EXPECT_EQ(address(heap_alloc(63)), start);
}

TEST_F(heap, a_refused_request_exhausts_the_heap_until_the_last_release) {
  use(start, start + 64);
  void* a = heap_alloc(8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap_alloc(100), nullptr);
  EXPECT_EQ(heap_alloc(0), nullptr);
  EXPECT_EQ(heap_live_blocks, 1);
  heap_release(a);
  EXPECT_EQ(heap_next, start);
  EXPECT_EQ(address(heap_alloc(0)), start);
}

TEST_F(heap, refused_with_no_live_block_stays_exhausted) {
  use(start, start + 64);
  EXPECT_EQ(heap_alloc(1000), nullptr);
  EXPECT_EQ(heap_alloc(0), nullptr);
  EXPECT_EQ(heap_alloc(1), nullptr);
}

TEST_F(heap, only_the_last_release_reclaims) {
  use(start, start + 0x1000);
  void* a = heap_alloc(5);
  void* b = heap_alloc(8);
  EXPECT_EQ(address(a), start);
  EXPECT_EQ(address(b), start + 8);
  heap_release(a);
  EXPECT_EQ(address(heap_alloc(1)), start + 16);  // nothing came back
  heap_release(b);
  heap_release(b);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(heap_next, start);
  EXPECT_EQ(address(heap_alloc(1)), start);
}

TEST_F(heap, a_zero_end_never_refuses) {
  use(start, 0);
  EXPECT_NE(heap_alloc(0x7FFFFFFF), nullptr);
}

// A heap at the top of the address space; the first request is refused and leaves heap_next
// where its end would be; the second must be refused too, neither counted as a live block nor
// handed out from a wrapped (low) address or from heap_start as if the heap were untouched.
TEST_F(heap, a_block_that_wraps_the_address_space_is_refused_and_the_heap_stays_exhausted) {
  const std::uintptr_t top = ~std::uintptr_t{0} - 127;
  struct wrap_case {
    const char* what;
    std::int32_t refused, then;
  };
  const wrap_case cases[] = {
      {"the end wraps", 0x7FFFFFFF, 0},
      {"the next start wraps in its rounding to 8", 124, 0},
      {"the next start wraps, then a small request", 124, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use(top, top + 64);
    EXPECT_EQ(heap_alloc(c.refused), nullptr);
    EXPECT_EQ(heap_alloc(c.then), nullptr);
    EXPECT_EQ(heap_alloc(c.then), nullptr);
    EXPECT_EQ(heap_live_blocks, 0);
    EXPECT_NE(heap_next, 0u);
  }
}

// Every decode takes three records at once from the 64 KiB heap; a create that fails part way
// gives back what it took.
TEST(heap_records, whole_buffer_records_fit_the_image_heap) {
  test_heap heap(decompressor_heap_size);
  xz_state* state = xz_state_create(xz_mode::whole_buffer, 0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(heap_live_blocks, 3);
  xz_state_destroy(state);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(heap_next, heap_start);
}

constexpr std::size_t rounded(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

struct short_heap_case {
  const char* name;
  std::size_t heap_size;
  xz_mode mode;
  std::uint32_t dict_max;
};

class heap_records_short : public ::testing::TestWithParam<short_heap_case> {};

TEST_P(heap_records_short, create_fails_and_gives_everything_back) {
  test_heap heap(GetParam().heap_size);
  EXPECT_EQ(xz_state_create(GetParam().mode, GetParam().dict_max), nullptr);
  EXPECT_EQ(heap_live_blocks, 0);
}

const std::size_t two_records = rounded(sizeof(xz_state)) + rounded(sizeof(branch_stage_state));
const short_heap_case short_heap_cases[] = {
    {"no_room_for_the_state", 64, xz_mode::whole_buffer, 0},
    {"no_room_for_the_branch_stage", rounded(sizeof(xz_state)) + 8, xz_mode::whole_buffer, 0},
    {"no_room_for_the_lzma2_state", two_records + rounded(sizeof(lzma2_state)) - 8,
     xz_mode::whole_buffer, 0},
    {"no_room_for_the_fixed_window", two_records + rounded(sizeof(lzma2_state)) + 4096,
     xz_mode::fixed_window, 4096},
};

INSTANTIATE_TEST_SUITE_P(cases, heap_records_short, ::testing::ValuesIn(short_heap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(heap_records, growing_window_out_of_heap_is_no_memory_and_releases_cleanly) {
  test_heap heap(rounded(sizeof(lzma2_state)) + 4096);
  lzma2_state* lzma2 = lzma2_state_create(xz_mode::growing_window, 1u << 20);
  ASSERT_NE(lzma2, nullptr);
  EXPECT_EQ(lzma2_state_reset(lzma2, 0x00), xz_status::xz_no_memory);  // 4 KiB + the record
  EXPECT_EQ(lzma2->window.buffer, nullptr);
  EXPECT_EQ(lzma2->window.allocated, 0u);
  lzma2_state_destroy(lzma2);
  EXPECT_EQ(heap_live_blocks, 0);
}

}  // namespace
