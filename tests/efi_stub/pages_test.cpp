// The page helpers against the fake firmware: pages at the lowest fitting place of the memory
// map, pages below a limit, and pages given back by byte size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/pages.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace {

using fake::hex;

constexpr std::size_t mib = 1u << 20;

// Three conventional ranges as the map reports them, in the order given, each 1 MiB apart
// from its neighbours in the arena.
struct LowestFit : public ::testing::Test {
  fake::firmware fw;
  std::uintptr_t range(int i) const { return fw.arena_base() + (8 + 8 * i) * mib; }

  void SetUp() override {
    // All free memory is taken, except for three 4 MiB ranges.
    for (const EFI_MEMORY_DESCRIPTOR& d : fw.memory_map()) {
      if (d.Type == EfiConventionalMemory) {
        fw.set_memory(d.PhysicalStart - fw.arena_base(), d.NumberOfPages, EfiBootServicesData);
      }
    }
    for (int i = 0; i < 3; ++i) {
      fw.set_memory(range(i) - fw.arena_base(), 1024, EfiConventionalMemory);
    }
    // Room for the map snapshot itself, in the top 1 MiB.
    fw.set_memory(fw.arena_size() - mib, 256, EfiConventionalMemory, EFI_MEMORY_WB | EFI_MEMORY_UC);
    fw.clear_log();
  }
  std::vector<std::string> address_attempts() const {
    std::vector<std::string> out;
    for (const std::string& d : fw.details("AllocatePages")) {
      out.push_back(d.substr(d.rfind(", ") + 2));
    }
    return out;
  }
};

TEST_F(LowestFit, FirstFittingRangeInMapOrder) {
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(2 * mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(0));
  EXPECT_EQ(fw.details("AllocatePages"),
            std::vector<std::string>{"AllocateAddress, EfiLoaderData, 512, " + hex(range(0))});
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(LowestFit, MapOrderWinsOverAddressOrder) {
  fw.map_hook = [](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
    std::reverse(list.begin(), list.end());
  };
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(2 * mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(2));
}

TEST_F(LowestFit, HotPluggableRangeIsPassedOver) {
  fw.set_memory(range(0) - fw.arena_base(), 1024, EfiConventionalMemory,
                EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE);
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(2 * mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(1));
  EXPECT_EQ(address_attempts(), std::vector<std::string>{hex(range(1))});
}

TEST_F(LowestFit, MinimumAndAlignment) {
  struct fit_case {
    std::uint32_t size, alignment;
    std::uintptr_t minimum;
    std::uintptr_t expected;
  };
  const fit_case cases[] = {
      // Alignment below a page counts as a page.
      {4096, 16, 0, range(0)},
      // A minimum inside a range is rounded up to the alignment.
      {4096, 0x10000, range(0) + 0x1234, range(0) + 0x10000},
      {mib, mib, range(0) + 1, range(0) + mib},
      // Still inside range 0 only if the request fits before its end; else the next range.
      {3 * mib, mib, range(0) + 1, range(0) + mib},
      {3 * mib + 4096, mib, range(0) + 1, range(1)},
      {4 * mib, 4096, range(0) + 4096, range(1)},
      // A range as large as the request fits exactly.
      {4 * mib, 4096, 0, range(0)},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << hex(c.size) << ", alignment " << c.alignment
                                    << ", minimum " << hex(c.minimum));
    std::uint32_t address = 0;
    ASSERT_EQ(
        allocate_lowest_fit(c.size, c.alignment, &address, static_cast<std::uint32_t>(c.minimum)),
        EFI_SUCCESS);
    EXPECT_EQ(address, c.expected);
    free_pages_range(c.size, address);
  }
}

TEST_F(LowestFit, NothingFits) {
  std::uint32_t address = 5;
  EXPECT_EQ(allocate_lowest_fit(5 * mib, 4096, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 5u);
  EXPECT_TRUE(address_attempts().empty());
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(LowestFit, RefusedCandidatesLeadToTheNextAndFinallyToNotFound) {
  unsigned refusals = 2;
  fw.intercept = [&](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "AllocatePages" && refusals > 0) {
      --refusals;
      return EFI_OUT_OF_RESOURCES;
    }
    return std::nullopt;
  };
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(2));
  EXPECT_EQ(address_attempts(),
            (std::vector<std::string>{hex(range(0)), hex(range(1)), hex(range(2))}));

  refusals = 3;
  fw.clear_log();
  EXPECT_EQ(allocate_lowest_fit(mib, 4096, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address_attempts().size(), 3u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(LowestFit, RangesThatWouldEndAbove4GiBArePassedOver) {
  fw.map_hook = [](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
    EFI_MEMORY_DESCRIPTOR high{};
    high.Type = EfiConventionalMemory;
    high.PhysicalStart = 0x100000000ull;
    high.NumberOfPages = 0x10000;
    EFI_MEMORY_DESCRIPTOR straddling = high;
    straddling.PhysicalStart = 0xFFF00000ull;
    list.insert(list.begin(), {high, straddling});
  };
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(2 * mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(0));
  EXPECT_EQ(address_attempts(), std::vector<std::string>{hex(range(0))});
}

TEST_F(LowestFit, OtherTypesAreNeverUsed) {
  fw.map_hook = [](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
    for (EFI_MEMORY_DESCRIPTOR& d : list) {
      if (d.Type == EfiConventionalMemory && d.NumberOfPages == 1024) d.Type = EfiBootServicesData;
    }
  };
  std::uint32_t address = 0;
  EXPECT_EQ(allocate_lowest_fit(mib, 4096, &address, 0), EFI_NOT_FOUND);
  EXPECT_TRUE(address_attempts().empty());
}

// ---------------------------------------------------------------------------------------------

TEST(PageHelpers, ClaimBelowAsksForRoundedPagesAndLimit) {
  struct claim_case {
    std::uint32_t size;
    std::uint32_t maximum;
    std::string expected;  // AllocatePages' detail
  };
  fake::firmware fw;
  const std::uint32_t top = static_cast<std::uint32_t>(fw.arena_base() + 64 * mib);
  const claim_case cases[] = {
      {0x200000, 0xFFFFFFFF, "AllocateMaxAddress, EfiLoaderData, 512, 0xffffffff"},
      {1, top - 1, "AllocateMaxAddress, EfiLoaderData, 1, " + hex(top - 1)},
      {4097, top, "AllocateMaxAddress, EfiLoaderData, 2, " + hex(top - 1)},
      {4096, top + 0xFFE, "AllocateMaxAddress, EfiLoaderData, 1, " + hex(top - 1)},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.expected);
    fw.clear_log();
    std::uint32_t address = 0;
    ASSERT_EQ(claim_pages_below(c.size, &address, c.maximum), EFI_SUCCESS);
    EXPECT_EQ(fw.details("AllocatePages"), std::vector<std::string>{c.expected});
    EXPECT_LE(std::uint64_t{address} + pages_for(c.size) * 4096 - 1, c.maximum);
    free_pages_range(c.size, address);
  }
}

TEST(PageHelpers, ClaimFailureKeepsStatusAndAddress) {
  for (EFI_STATUS status : {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER}) {
    fake::firmware fw;
    fw.fail_call("AllocatePages", 1, status);
    std::uint32_t address = 0x1234;
    EXPECT_EQ(claim_pages_below(4096, &address, 0xFFFFFFFF), status);
    EXPECT_EQ(address, 0x1234u);
  }
}

TEST(PageHelpers, ClaimBelowTheFirstPageFindsNothing) {
  fake::firmware fw;
  for (std::uint32_t maximum : {0u, 1u, 0xFFEu}) {
    SCOPED_TRACE(maximum);
    std::uint32_t address = 0x1234;
    EXPECT_EQ(claim_pages_below(1, &address, maximum), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x1234u);
  }
  EXPECT_EQ(fw.count("AllocatePages"), 0u);
}

TEST(PageHelpers, FreeByByteSize) {
  fake::firmware fw;
  free_pages_range(0, 0x1000);
  EXPECT_EQ(fw.count("FreePages"), 0u);
  free_pages_range(1, 0x5000);
  free_pages_range(8193, 0x7000);
  EXPECT_EQ(fw.details("FreePages"), (std::vector<std::string>{"0x5000, 1", "0x7000, 3"}));
}

static_assert(pages_for(0) == 0 && pages_for(1) == 1 && pages_for(4096) == 1);
static_assert(pages_for(0xFFFFFFFF) == 0x100000, "no wrap near 4 GiB");

}  // namespace
