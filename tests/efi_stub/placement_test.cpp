// Where the kernel goes under UEFI, against the fake firmware: the reservation at a 2 MiB-aligned
// kernel base and what it gives back, and an image copied to its preferred address or else to
// the lowest fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/placement.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using fake::hex;

constexpr std::size_t mib = 1u << 20;

// The arena with its conventional memory starting at `offset` (everything from 1 MiB up to there
// taken by the firmware): the first range that can hold 34 MiB begins there.
void first_free_at(fake::firmware& fw, std::size_t offset) {
  fw.set_memory(mib, (offset - mib) / 4096, EfiBootServicesData);
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override { message_level_limit = 10; }
  void TearDown() override { reset_stub_globals(); }
};

struct placement_case {
  std::uint32_t low_bits;  // of the allocation, within its 2 MiB
  std::int64_t base_shift;  // kernel_base - allocation
  std::uint32_t head_pages;  // freed below the reservation (0: none)
  std::uint32_t tail_pages;  // freed above it
  bool moved_up;  // the information message
};

TEST_F(Placement, KernelBaseReservationAndGiveBack) {
  const placement_case cases[] = {
      {0x000000, 0, 3, 509, false},       {0x001000, -0x1000, 2, 510, false},
      {0x003000, -0x3000, 0, 512, false}, {0x004000, 0x200000 - 0x4000, 511, 1, true},
      {0x1FF000, 0x1000, 4, 508, true},
  };
  for (UINTN descriptor_size : {48u, 40u, 52u, 64u}) {
    for (const placement_case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "descriptor size " << descriptor_size << ", low bits " << hex(c.low_bits));
      fake::firmware fw({.descriptor_size = descriptor_size});
      const std::size_t offset = 32 * mib + c.low_bits;
      first_free_at(fw, offset);
      const std::uint32_t allocation = static_cast<std::uint32_t>(fw.arena_base() + offset);
      fw.clear_log();

      std::uint32_t image = 1, image_size = 1, reserve = 1, reserve_size = 1;
      ASSERT_EQ(reserve_kernel_region(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);

      const std::uint32_t base = static_cast<std::uint32_t>(allocation + c.base_shift);
      EXPECT_EQ(base % 0x200000, 0u);
      EXPECT_EQ(image, base + 0x8000);
      EXPECT_EQ(image_size, 0u);
      EXPECT_EQ(reserve, base + 0x3000);
      EXPECT_EQ(reserve_size, 0x2000000u);

      std::vector<std::string> frees = fw.details("FreePages");
      std::vector<std::string> expected;
      if (c.head_pages != 0)
        expected.push_back(hex(allocation) + ", " + std::to_string(c.head_pages));
      expected.push_back(hex(reserve + 0x2000000u) + ", " + std::to_string(c.tail_pages));
      EXPECT_EQ(frees, expected);

      // What stays is the 32 MiB reservation alone; the map snapshot is gone again.
      std::vector<fake::page_run> runs = fw.page_runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].address, reserve);
      EXPECT_EQ(runs[0].pages, 8192u);
      EXPECT_EQ(runs[0].type, EfiLoaderData);
      EXPECT_TRUE(fw.pool_blocks().empty());

      std::string text = fw.console_text();
      std::string moved = "EFI stub: Free memory starts at " + hex(allocation) +
                          ", setting kernel_base to " + hex(base) + "\n";
      std::string debug = "EFI stub: DEBUG: image addr == " + hex(image) +
                          ", reserve_addr == " + hex(reserve) + "\n";
      EXPECT_EQ(text, (c.moved_up ? moved : std::string()) + debug);
    }
  }
}

TEST_F(Placement, FailureReportsAndWritesNothing) {
  fake::firmware fw;
  fw.intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "AllocatePages") return EFI_OUT_OF_RESOURCES;
    return std::nullopt;
  };
  std::uint32_t image = 7, image_size = 7, reserve = 7, reserve_size = 7;
  EXPECT_EQ(reserve_kernel_region(&image, &image_size, &reserve, &reserve_size), EFI_NOT_FOUND);
  EXPECT_EQ(image, 7u);
  EXPECT_EQ(image_size, 7u);
  EXPECT_EQ(reserve, 7u);
  EXPECT_EQ(reserve_size, 7u);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(Placement, SnapshotFailureIsReturned) {
  fake::firmware fw;
  fw.fail_call("GetMemoryMap", 1, EFI_DEVICE_ERROR);
  std::uint32_t a, b, c, d;
  EXPECT_EQ(reserve_kernel_region(&a, &b, &c, &d), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
}

// ---------------------------------------------------------------------------------------------

TEST(RelocateImageCopy, PreferredAddressElseLowestFitElseFailure) {
  fake::firmware fw;
  const std::uint32_t preferred = static_cast<std::uint32_t>(fw.arena_base() + 64 * mib);
  std::vector<std::uint8_t> image(10000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  void* old_image = fw.firmware_memory(image.size());
  std::memcpy(old_image, image.data(), image.size());
  const auto old_address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(old_image));

  std::uint32_t address = old_address;
  ASSERT_EQ(relocate_image_copy(&address, 10000, 0x10000, preferred, 0x10000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, preferred);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(std::uintptr_t{address}), image.data(), 10000), 0);

  // The preferred pages are taken now: the copy goes to the lowest fit.
  address = old_address;
  ASSERT_EQ(relocate_image_copy(&address, 10000, 0x10000, preferred, 0x10000, 0), EFI_SUCCESS);
  EXPECT_NE(address, preferred);
  EXPECT_EQ(address % 0x10000, 0u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(std::uintptr_t{address}), image.data(), 10000), 0);

  fw.intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "AllocatePages") return EFI_OUT_OF_RESOURCES;
    return std::nullopt;
  };
  address = old_address;
  message_level_limit = 7;
  EXPECT_EQ(relocate_image_copy(&address, 10000, 0x10000, preferred, 0x10000, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, old_address);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");

  fw.clear_log();
  EXPECT_EQ(relocate_image_copy(nullptr, 1, 1, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image_copy(&address, 0, 1, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image_copy(&address, 2, 1, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls().empty());
}

}  // namespace
