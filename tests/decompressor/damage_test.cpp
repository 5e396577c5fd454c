// Every cut and every single-byte change of a small ARM-filtered stream gives a defined
// result, under the sanitizers: never a read or write outside the buffers, never a hang, and
// never success with other output than the original.

#include <gtest/gtest.h>

#include "xz_fixture.hpp"

namespace {

class damage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plain_ = new bytes(arm_like_data(3000, 41));
    encode_options o;
    o.arm_filter = true;
    o.dict_size = 4096;
    stream_ = new bytes(xz_encode(*plain_, o));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete stream_;
  }
  static void expect_defined(const decode_result& r, const std::string& what) {
    EXPECT_NE(r.status, xz_status::xz_more) << what;
    if (r.status == xz_status::xz_done) {
      EXPECT_TRUE(r.output == *plain_) << what << ": success with other output";
    }
  }
  static bytes* plain_;
  static bytes* stream_;
};
bytes* damage::plain_;
bytes* damage::stream_;

TEST_F(damage, every_cut_is_corrupt_and_puts_the_positions_back) {
  for (std::size_t length = 0; length < stream_->size(); ++length) {
    const bytes cut(stream_->begin(), stream_->begin() + static_cast<std::ptrdiff_t>(length));
    const decode_result whole = decode_whole(cut, static_cast<std::uint32_t>(plain_->size()));
    EXPECT_EQ(whole.status, xz_status::xz_corrupt) << "cut at " << length;
    EXPECT_EQ(whole.input_pos, 0u);
    EXPECT_EQ(whole.output_pos, 0u);
    const decode_result pieces = decode_windowed(cut, xz_mode::fixed_window, 4096, 64, 64);
    EXPECT_EQ(pieces.status, xz_status::xz_stalled) << "cut at " << length;
  }
}

TEST_F(damage, every_changed_byte_gives_a_defined_result) {
  for (std::size_t offset = 0; offset < stream_->size(); ++offset) {
    for (std::uint8_t change : {0x01, 0x80, 0xFF}) {
      bytes changed = *stream_;
      changed[offset] ^= change;
      const std::string what = "offset " + std::to_string(offset) + " ^ " + std::to_string(change);
      const decode_result whole = decode_whole(changed, static_cast<std::uint32_t>(plain_->size()));
      expect_defined(whole, what);
      if (whole.status != xz_status::xz_done) {
        EXPECT_EQ(whole.input_pos, 0u) << what;
        EXPECT_EQ(whole.output_pos, 0u) << what;
      }
      expect_defined(decode_windowed(changed, xz_mode::growing_window, 4096, 61, 37), what);
    }
  }
}

// Only the ignored first start byte of the range decoder, and nothing covered by a check, may
// change without the decoder noticing.
TEST_F(damage, changes_are_caught_by_the_checks) {
  std::size_t unnoticed = 0;
  for (std::size_t offset = 0; offset < stream_->size(); ++offset) {
    bytes changed = *stream_;
    changed[offset] ^= 0x01;
    if (decode_whole(changed, static_cast<std::uint32_t>(plain_->size())).status ==
        xz_status::xz_done) {
      ++unnoticed;
    }
  }
  EXPECT_LE(unnoticed, 1u);
}

}  // namespace
