// CRC32 as the .xz format uses it: run-time table, chaining, and the long-buffer path that
// splits the work and must give the same value as one byte-wise chain.

#include <gtest/gtest.h>

#include "decompressor/xz_host.hpp"
#include "xz_fixture.hpp"

namespace {

class crc32 : public ::testing::Test {
 protected:
  void SetUp() override { crc32_build_table(); }
};

TEST_F(crc32, table_is_the_reflected_ieee_one) {
  EXPECT_EQ(crc32_lookup[0], 0u);
  EXPECT_EQ(crc32_lookup[1], 0x77073096u);
  EXPECT_EQ(crc32_lookup[128], 0xEDB88320u);
  EXPECT_EQ(crc32_lookup[255], 0x2D02EF8Du);
}

TEST_F(crc32, check_value) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32_update(text, 9, 0), 0xCBF43926u);
}

TEST_F(crc32, zero_bytes_return_the_crc_unchanged) {
  EXPECT_EQ(crc32_update(nullptr, 0, 0), 0u);
  EXPECT_EQ(crc32_update(nullptr, 0, 0x12345678), 0x12345678u);
}

TEST_F(crc32, chained_calls_equal_one_call) {
  const bytes data = random_data(10'000, 3);
  for (std::uint32_t cut : {0u, 1u, 3u, 1023u, 1024u, 4099u, 9999u, 10'000u}) {
    const std::uint32_t first = crc32_update(data.data(), cut, 0);
    EXPECT_EQ(crc32_update(data.data() + cut, 10'000 - cut, first),
              crc32_update(data.data(), 10'000, 0))
        << "cut at " << cut;
  }
}

// Long buffers are read in aligned words after a head of 0 to 3 bytes, in four quarters of
// whole words and a tail of up to 15 bytes: every alignment and every tail length.
TEST_F(crc32, every_length_alignment_and_start_value_matches_liblzma) {
  const bytes data = random_data(70'010, 4);
  for (std::uint32_t offset : {0u, 1u, 2u, 3u}) {
    for (std::uint32_t length :
         {1u, 7u, 1020u, 1023u, 1024u, 1025u, 1027u, 1039u, 1040u, 4096u, 65'537u, 70'000u}) {
      for (std::uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0xCBF43926u}) {
        const std::uint8_t* const from = data.data() + offset;
        EXPECT_EQ(crc32_update(from, length, start), reference_crc32_from(from, length, start))
            << length << " bytes at offset " << offset << " from " << start;
      }
    }
  }
}

}  // namespace
