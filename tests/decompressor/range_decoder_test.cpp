// The range decoder below the LZMA symbol decoder: bit decoding with adaptive probabilities, and
// the start bytes.

#include <gtest/gtest.h>

#include "decompressor/range_decoder.hpp"
#include "xz_fixture.hpp"

namespace {

TEST(range_decoder, fresh_probability_adapts_both_ways) {
  range_decoder coder{};
  range_decoder_reset(coder);
  probability p = probability_start;
  // With the range at 0xFFFFFFFF, the shift by 11 leaves 2^21 - 1, and times 1024 that is 2^31 -
  // 1024.
  EXPECT_EQ((coder.range >> probability_bits) * p, (1u << 31) - 1024);
  coder.code = 0;
  EXPECT_EQ(decode_bit(coder, p), 0u);
  EXPECT_EQ(p, 1056);
  range_decoder_reset(coder);
  p = probability_start;
  // The smallest code that decodes as 1. The probability then loses a 32nd, 1024 - 32 = 992.
  coder.code = (1u << 31) - 1024;
  EXPECT_EQ(decode_bit(coder, p), 1u);
  EXPECT_EQ(p, 992);
}

TEST(range_decoder, first_start_byte_is_ignored) {
  for (std::uint8_t first : {0x00, 0x9A}) {
    const bytes start = {first, 0x12, 0x34, 0x56, 0x78};
    range_decoder coder{};
    range_decoder_reset(coder);
    // Three of the five start bytes are offered first, so the second call has to resume from the
    // kept position and partial code.
    xz_io io{start.data(), 0, 3, nullptr, 0, 0};
    EXPECT_FALSE(range_decoder_start(coder, io));
    io.input_size = 5;
    EXPECT_TRUE(range_decoder_start(coder, io));
    EXPECT_EQ(coder.code, 0x12345678u);
    EXPECT_EQ(io.input_pos, 5u);
  }
}

}  // namespace
