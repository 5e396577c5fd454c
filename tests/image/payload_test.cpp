// The payload as the image carries it: one xz stream of the kernel that the build was given,
// directly followed by the kernel's size.
#include <gtest/gtest.h>
#include <lzma.h>

#include "elf_image.hpp"

namespace kelvo::test {
namespace {

TEST(ImagePayload, IsTheKernelsXzStreamFollowedByItsSize) {
  const image_file image(KELVO_TEST_IMAGE);
  const elf_file elf(KELVO_TEST_ELF);
  const std::vector<std::uint8_t> kernel = read_file(KELVO_TEST_KERNEL);
  const std::uint32_t start = elf.address("payload");
  const std::uint32_t size_word = elf.address("payload_size_word");
  ASSERT_EQ(elf.address("payload_end"), size_word + 4);
  ASSERT_LT(start, size_word);
  EXPECT_GT(start, elf.address("extension_table"));
  EXPECT_LE(elf.address("payload_end"), elf.address("code_section_end"));

  // Stream header: magic, then flags 0x00 0x01 (CRC32 check).
  static const std::uint8_t header[] = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01};
  for (std::size_t i = 0; i < sizeof header; ++i)
    EXPECT_EQ(image.byte(start + std::uint32_t(i)), header[i]) << "stream header byte " << i;

  std::vector<std::uint8_t> out(kernel.size() + 1);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  ASSERT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, image.data() + start, &in_pos,
                                      size_word - start, out.data(), &out_pos, out.size()),
            LZMA_OK);
  EXPECT_EQ(in_pos, size_word - start) << "the size word follows the stream directly";
  out.resize(out_pos);
  EXPECT_EQ(out, kernel);

  const std::uint32_t size = image.byte(size_word) | image.byte(size_word + 1) << 8 |
                             image.byte(size_word + 2) << 16 |
                             std::uint32_t(image.byte(size_word + 3)) << 24;
  EXPECT_EQ(size, kernel.size());
}

}  // namespace
}  // namespace kelvo::test
