// The format's variable-length integers: at most nine bytes, no needless zero byte, resumable
// at any byte.

#include <gtest/gtest.h>

#include "xz_fixture.hpp"

namespace {

// The field used is the position after the result is known, on corrupt input too: the needless
// zero byte counts as read, and so does the ninth 0xFF, but not the byte after it. A value is
// compared for xz_done alone.
struct multibyte_case {
  const char* name;
  bytes encoded;
  xz_status expected;
  std::uint64_t value;
  std::uint32_t used;
};

// clang-format off
const multibyte_case multibyte_cases[] = {
    {"zero", {0x00}, xz_status::xz_done, 0, 1},
    {"one_byte_max", {0x7F}, xz_status::xz_done, 0x7F, 1},
    {"two_bytes", {0x80, 0x01}, xz_status::xz_done, 0x80, 2},
    {"needless_zero", {0x80, 0x00}, xz_status::xz_corrupt, 0, 2},
    {"largest", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, xz_status::xz_done,
     0x7FFFFFFFFFFFFFFFull, 9},
    {"ninth_byte_continues", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
     xz_status::xz_corrupt, 0, 9},
    {"stops_at_the_end", {0x81}, xz_status::xz_more, 0, 1},
    {"value_ends_before_the_rest", {0x05, 0xFF}, xz_status::xz_done, 5, 1},
};
// clang-format on

class multibyte : public ::testing::TestWithParam<multibyte_case> {
 protected:
  // Zeroed, since a partly read integer is kept here between calls; GoogleTest builds a new
  // fixture for each case, so none inherits a half-read value.
  xz_state state_{};
};

TEST_P(multibyte, in_one_buffer) {
  const auto& c = GetParam();
  std::uint32_t position = 0;
  const xz_status result = xz_read_multibyte(&state_, c.encoded.data(), position,
                                             static_cast<std::uint32_t>(c.encoded.size()));
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(position, c.used);
  if (result == xz_status::xz_done) {
    EXPECT_EQ(state_.multibyte_value, c.value);
    // A shift left above zero would misplace the first seven bits of the next integer read with
    // this state.
    EXPECT_EQ(state_.shift, 0u);
  }
}

TEST_P(multibyte, one_byte_per_call) {
  const auto& c = GetParam();
  xz_status result = xz_status::xz_more;
  std::uint32_t position = 0;
  // The size is the end of the input so far, not a piece length, so each call offers one new byte
  // at the kept position.
  for (std::uint32_t size = 1; size <= c.encoded.size() && result == xz_status::xz_more; ++size) {
    result = xz_read_multibyte(&state_, c.encoded.data(), position, size);
  }
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(position, c.used);
  if (result == xz_status::xz_done) {
    EXPECT_EQ(state_.multibyte_value, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, multibyte, ::testing::ValuesIn(multibyte_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
