// Host tests of the test kernel's check of the final memory map that the EFI stub hands over:
// its header, its descriptors and the runtime regions' virtual layout. The kernel's verdicts
// decide UEFI boot tests, so a check that passes a broken map would hide a fault in the stub.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory_map_check.hpp"

namespace {

// Differs from the record's size, so code that stepped by 40 instead of this stride would read the
// second descriptor 8 bytes too early.
constexpr std::uint32_t descriptor_size = 48;  // the firmware's, not the record's 40

// One descriptor in short form. make_map turns runtime into an attribute bit and copies
// virtual_start as given, so a test can describe layouts that no firmware would produce.
struct region {
  std::uint32_t type;
  std::uint64_t physical;
  std::uint64_t pages;
  bool runtime;
  std::uint64_t virtual_start;
};

// Stores the value low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
// The vector must already reach at + 4, since nothing here grows it.
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  put32(bytes, at, static_cast<std::uint32_t>(value));
  put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// A final memory-map buffer: 24-byte header, then the descriptors.
struct map_buffer {
  std::vector<std::uint8_t> bytes;
  // The view points into bytes, so it holds only while this buffer lives and is not resized. Its
  // size and stride come from the buffer's length and the constant, not from the header, so a test
  // can spoil a header field and still have a correct view to compare with.
  memory_map_view view() const {
    return {bytes.data() + memory_map_header_size,
            static_cast<std::uint32_t>(bytes.size() - memory_map_header_size), descriptor_size, 1};
  }
};

// Five regions give a map size of 5 * 48 = 240 and a buffer of 264 bytes. Whatever is not written
// stays 0, including the last 8 bytes of each descriptor.
map_buffer make_map(const std::vector<region>& regions) {
  map_buffer map;
  map.bytes.assign(memory_map_header_size + regions.size() * descriptor_size, 0);
  const auto size = static_cast<std::uint32_t>(regions.size() * descriptor_size);
  put32(map.bytes, 0, size);
  put32(map.bytes, 4, descriptor_size);
  put32(map.bytes, 8, 1);
  // The capacity claims room for 32 more descriptors than the map holds (240 + 1536 = 1776 for
  // five). It is only a number in the header; the vector has no such spare bytes.
  put32(map.bytes, 16, size + 32 * descriptor_size);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const std::size_t at = memory_map_header_size + i * descriptor_size;
    const region& r = regions[i];
    // Offsets of the UEFI memory descriptor: the type is followed by 4 bytes of padding, so that
    // the 64-bit fields start at 8.
    put32(map.bytes, at, r.type);
    put64(map.bytes, at + 8, r.physical);
    put64(map.bytes, at + 16, r.virtual_start);
    put64(map.bytes, at + 24, r.pages);
    put64(map.bytes, at + 32, r.runtime ? memory_runtime | 0xF : 0xF);
  }
  return map;
}

// The first region ends exactly where the second starts (0x40000000 + 8 pages = 0x40008000), and
// the last one lies below all the others. A pass therefore also shows that touching regions and
// unsorted order are accepted.
const std::vector<region> firmware_like = {
    {7, 0x40000000, 0x8, false, 0},  // conventional
    {2, 0x40008000, 0x2000, false, 0},  // loader data: the kernel
    {5, 0x7f000000, 0x10, true, 0x7f000000},  // runtime services code
    {6, 0x7f010000, 0x20, true, 0x7f010000},  // runtime services data
    {11, 0x04000000, 0x4000, true, 0x04000000},  // memory-mapped I/O: the variable flash
};

TEST(MemoryMapCheck, FirmwareLikeMapPasses) {
  const map_buffer map = make_map(firmware_like);
  EXPECT_TRUE(memory_map_header_agrees(map.bytes.data(), map.view()));
  EXPECT_TRUE(memory_map_descriptors_sane(map.view()));
  EXPECT_EQ(descriptor_count(map.view()), 5u);
  std::uint32_t type = 0;
  ASSERT_TRUE(memory_type_at(map.view(), 0x41000000, type));  // inside the kernel's region
  EXPECT_EQ(type, memory_type_loader_data);
  // Falls in the gap between the end of the flash at 0x08000000 and the first region at
  // 0x40000000.
  EXPECT_FALSE(memory_type_at(map.view(), 0x30000000, type));
}

TEST(MemoryMapCheck, HeaderThatDisagreesFails) {
  struct header_case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const std::uint32_t size = 5 * descriptor_size;
  // One field is spoiled at a time in a fresh map. The true size is 240, so the cases claim a map
  // of 192 bytes and a capacity of 239, one byte too few.
  for (const header_case& c :
       {header_case{"map size", 0, size - descriptor_size}, header_case{"descriptor size", 4, 40},
        header_case{"descriptor version", 8, 2},
        header_case{"capacity below the map", 16, size - 1}}) {
    map_buffer map = make_map(firmware_like);
    put32(map.bytes, c.offset, c.value);
    EXPECT_FALSE(memory_map_header_agrees(map.bytes.data(), map.view())) << c.what;
  }
}

TEST(MemoryMapCheck, DescriptorsUnlikeAFirmwaresFail) {
  struct descriptor_case {
    const char* what;
    region changed;  // replaces the second region
  };
  // The overlap is a single page: the first region ends at 0x40008000 and the changed one starts
  // at 0x40007000. In the last case two pages from 0xFFFFFFFFFFFFF000 end at 0x1000 after the
  // 64-bit sum wraps.
  for (const descriptor_case& c : {
           descriptor_case{"start not page aligned", {2, 0x40008800, 0x10, false, 0}},
           descriptor_case{"no pages", {2, 0x40008000, 0, false, 0}},
           descriptor_case{"unknown type", {16, 0x40008000, 0x10, false, 0}},
           descriptor_case{"overlaps the first", {2, 0x40007000, 0x10, false, 0}},
           descriptor_case{"wraps past the top", {2, 0xFFFFFFFFFFFFF000, 2, false, 0}},
       }) {
    std::vector<region> regions = firmware_like;
    regions[1] = c.changed;
    // The temporary buffer lives until the end of the full expression, so the view stays valid
    // during the check.
    EXPECT_FALSE(memory_map_descriptors_sane(make_map(regions).view())) << c.what;
  }
}

TEST(MemoryMapCheck, MapShapesUnlikeAFirmwaresFail) {
  const map_buffer map = make_map(firmware_like);
  memory_map_view view = map.view();
  // 232 bytes are four whole descriptors and 40 bytes of a fifth.
  view.map_size -= 8;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "a part descriptor";
  view = map.view();
  view.descriptor_version = 2;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "version";
  view = map.view();
  view.descriptor_size = 36;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "smaller than the UEFI record";
  view = map.view();
  // Zero is a multiple of any descriptor size, so a test for whole descriptors alone would let it
  // through.
  view.map_size = 0;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "empty";
}

// The stub's layout, upward from 0x20000000: 3 pages 12 KiB past a 64 KiB boundary; 4 MiB on a
// 2 MiB boundary; 64 KiB on a 2 MiB boundary (too short for a 2 MiB step); 2 MiB 64 KiB past a
// 2 MiB boundary (a 64 KiB step).
std::vector<region> laid_out() {
  // The first region ends at 0x20006000, and the next runtime one moves up to 0x20200000. That one
  // ends at 0x20600000, already a 2 MiB boundary, and the last follows the 64 KiB region directly
  // at 0x20610000. The conventional region takes no virtual space.
  return {
      {5, 0x7f013000, 3, true, 0x20003000},     {7, 0x40000000, 0x100, false, 0},
      {6, 0x7e000000, 0x400, true, 0x20200000}, {6, 0x7c000000, 0x10, true, 0x20600000},
      {6, 0x7a010000, 0x200, true, 0x20610000},
  };
}

TEST(RuntimeLayout, ClassifiesEachWayOfSettingVirtualAddresses) {
  EXPECT_EQ(classify_runtime_addresses(make_map(laid_out()).view()), runtime_layout::layout);

  std::vector<region> identity = laid_out();
  for (region& r : identity) r.virtual_start = r.runtime ? r.physical : 0;
  EXPECT_EQ(classify_runtime_addresses(make_map(identity).view()), runtime_layout::identity);

  std::vector<region> ones = laid_out();
  for (region& r : ones) r.virtual_start = r.runtime ? ~std::uint64_t{0} : 0;
  EXPECT_EQ(classify_runtime_addresses(make_map(ones).view()), runtime_layout::all_ones);

  // A map without any runtime region has no virtual addresses to judge and gets a verdict of its
  // own.
  EXPECT_EQ(classify_runtime_addresses(make_map({{7, 0x40000000, 1, false, 0}}).view()),
            runtime_layout::none);
}

TEST(RuntimeLayout, OneRegionOffTheLayoutIsMixed) {
  struct off_case {
    const char* what;
    std::size_t index;
    std::uint64_t virtual_start;
  };
  // The index counts all entries of laid_out(), the conventional one at 1 included. Each wrong
  // address is a plausible slip: 0x20010000, for example, is the next 64 KiB boundary after the
  // first region's end at 0x20006000.
  for (const off_case& c : {off_case{"offset within 64 KiB lost", 0, 0x20000000},
                            off_case{"64 KiB step where 2 MiB is due", 2, 0x20010000},
                            off_case{"2 MiB step for a short region", 3, 0x20800000},
                            off_case{"2 MiB step for an unaligned region", 4, 0x20800000}}) {
    std::vector<region> regions = laid_out();
    regions[c.index].virtual_start = c.virtual_start;
    EXPECT_EQ(classify_runtime_addresses(make_map(regions).view()), runtime_layout::mixed)
        << c.what;
  }
}

TEST(RuntimeLayout, VirtualAddressesLeadBackToPhysicalOnes) {
  const map_buffer map = make_map(laid_out());
  std::uint64_t physical = 0;
  ASSERT_TRUE(virtual_to_physical(map.view(), 0x20200018, physical));
  EXPECT_EQ(physical, 0x7e000018u);
  // The last byte of the three-page region must still translate; the next address, 0x20006000,
  // lies in the gap before 0x20200000 and must be refused.
  ASSERT_TRUE(virtual_to_physical(map.view(), 0x20003000 + 3 * 4096 - 1, physical));
  EXPECT_EQ(physical, 0x7f013000u + 3 * 4096 - 1);
  EXPECT_FALSE(virtual_to_physical(map.view(), 0x20003000 + 3 * 4096, physical));
}

}  // namespace
