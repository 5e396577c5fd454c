// The packer's check of a payload: the image's decode, in the image's heap size, to exactly
// the expected size; the caller's heap is left as it was.

#include <gtest/gtest.h>

#include "decompressor/verify_payload.hpp"
#include "decompressor/xz_host.hpp"
#include "xz_fixture.hpp"

namespace {

TEST(verify_payload, accepts_the_exact_size_only) {
  const bytes plain = arm_like_data(50'000, 5);
  encode_options o;
  o.arm_filter = true;
  bytes stream = xz_encode(plain, o);
  put_le32(stream, static_cast<std::uint32_t>(plain.size()));  // bytes after the footer are ignored

  heap_start = 0x1234;
  heap_live_blocks = 7;
  std::string message = "untouched";
  EXPECT_TRUE(xz_verify_payload(stream.data(), stream.size(), 50'000, &message));
  EXPECT_EQ(message, "untouched");
  EXPECT_FALSE(xz_verify_payload(stream.data(), stream.size(), 49'999, &message));
  EXPECT_EQ(message, "XZ-compressed data is corrupt");
  EXPECT_FALSE(xz_verify_payload(stream.data(), stream.size(), 50'001, &message));
  EXPECT_EQ(message, "XZ-compressed data is corrupt");
  stream[0] = 0;
  EXPECT_FALSE(xz_verify_payload(stream.data(), stream.size(), 50'000, nullptr));
  EXPECT_EQ(heap_start, 0x1234u);
  EXPECT_EQ(heap_live_blocks, 7);
  heap_start = 0;
  heap_live_blocks = 0;
}

}  // namespace
