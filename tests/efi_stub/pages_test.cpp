// Kernel placement, the page helpers and the memory-map snapshot against the fake firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/placement.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

constexpr std::size_t mib = 1u << 20;

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<std::string> details(const fake::firmware& fw, const std::string& service) {
  std::vector<std::string> out;
  for (const fake::call& c : fw.calls()) {
    if (c.service == service) out.push_back(c.detail);
  }
  return out;
}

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
  std::uint32_t low_bits;      // of the allocation, within its 2 MiB
  std::int64_t base_shift;     // kernel_base - allocation
  std::uint32_t head_pages;    // freed below the reservation (0: none)
  std::uint32_t tail_pages;    // freed above it
  bool moved_up;               // the information message
};

TEST_F(Placement, KernelBaseReservationAndGiveBack) {
  const placement_case cases[] = {
      {0x000000, 0, 3, 509, false},
      {0x001000, -0x1000, 2, 510, false},
      {0x003000, -0x3000, 0, 512, false},
      {0x004000, 0x200000 - 0x4000, 511, 1, true},
      {0x1FF000, 0x1000, 4, 508, true},
  };
  for (UINTN descriptor_size : {48u, 40u, 52u, 64u}) {
    for (const placement_case& c : cases) {
      SCOPED_TRACE(testing::Message() << "descriptor size " << descriptor_size << ", low bits "
                                      << hex(c.low_bits));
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

      std::vector<std::string> frees = details(fw, "FreePages");
      std::vector<std::string> expected;
      if (c.head_pages != 0) expected.push_back(hex(allocation) + ", " + std::to_string(c.head_pages));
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
    for (const std::string& d : details(fw, "AllocatePages")) {
      out.push_back(d.substr(d.rfind(", ") + 2));
    }
    return out;
  }
};

TEST_F(LowestFit, FirstFittingRangeInMapOrder) {
  std::uint32_t address = 0;
  ASSERT_EQ(allocate_lowest_fit(2 * mib, 4096, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, range(0));
  EXPECT_EQ(details(fw, "AllocatePages"),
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
    ASSERT_EQ(allocate_lowest_fit(c.size, c.alignment, &address,
                                  static_cast<std::uint32_t>(c.minimum)),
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
    EXPECT_EQ(details(fw, "AllocatePages"), std::vector<std::string>{c.expected});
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
  EXPECT_EQ(details(fw, "FreePages"), (std::vector<std::string>{"0x5000, 1", "0x7000, 3"}));
}

static_assert(pages_for(0) == 0 && pages_for(1) == 1 && pages_for(4096) == 1);
static_assert(pages_for(0xFFFFFFFF) == 0x100000, "no wrap near 4 GiB");

// ---------------------------------------------------------------------------------------------

TEST(MemoryMapSnapshot, InstalledAndPrivateBuffers) {
  for (UINTN descriptor_size : {48u, 40u, 44u}) {
    for (bool install : {true, false}) {
      SCOPED_TRACE(testing::Message() << "descriptor size " << descriptor_size << ", install "
                                      << install);
      fake::firmware fw({.descriptor_size = descriptor_size});
      const std::size_t reported = fw.memory_map().size() * descriptor_size;
      memory_map_buffer* map = nullptr;
      ASSERT_EQ(snapshot_memory_map(&map, install), EFI_SUCCESS);

      const std::uint32_t capacity = static_cast<std::uint32_t>(reported + 32 * descriptor_size);
      EXPECT_EQ(map->capacity, capacity);
      EXPECT_EQ(map->descriptor_size, descriptor_size);
      EXPECT_EQ(map->descriptor_version, 1u);
      EXPECT_EQ(map->map_key, fw.map_key());
      // The buffer's own allocation is in the map that fills it.
      EXPECT_EQ(map->memory_map_size, fw.memory_map().size() * descriptor_size);
      std::vector<EFI_MEMORY_DESCRIPTOR> expected = fw.memory_map();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint8_t* d = memory_map_descriptors(map) + i * descriptor_size;
        EXPECT_EQ(descriptor_type(d), expected[i].Type);
        EXPECT_EQ(descriptor_physical_start(d), expected[i].PhysicalStart);
        EXPECT_EQ(descriptor_pages(d), expected[i].NumberOfPages);
      }

      ASSERT_EQ(fw.pool_blocks().size(), 1u);
      EXPECT_EQ(fw.pool_blocks()[0].address, map);
      EXPECT_EQ(fw.pool_blocks()[0].size, capacity + 24u);
      EXPECT_EQ(fw.pool_blocks()[0].type, install ? EfiACPIReclaimMemory : EfiLoaderData);
      EXPECT_EQ(fw.configuration_table(KELVO_EFI_MEMORY_MAP_GUID), install ? map : nullptr);
    }
  }
}

TEST(MemoryMapSnapshot, FailuresLeaveNothingBehind) {
  struct failure_case {
    const char* service;
    unsigned nth;
    EFI_STATUS status;
    EFI_STATUS expected;
  };
  const failure_case cases[] = {
      {"GetMemoryMap", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
      {"GetMemoryMap", 1, EFI_SUCCESS, EFI_LOAD_ERROR},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"GetMemoryMap", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  for (bool install : {true, false}) {
    for (const failure_case& c : cases) {
      if (!install && std::string(c.service) == "InstallConfigurationTable") continue;
      SCOPED_TRACE(testing::Message() << c.service << " #" << c.nth << ", install " << install);
      fake::firmware fw;
      fw.fail_call(c.service, c.nth, c.status);
      memory_map_buffer* map = reinterpret_cast<memory_map_buffer*>(0x10);
      EXPECT_EQ(snapshot_memory_map(&map, install), c.expected);
      EXPECT_EQ(map, reinterpret_cast<memory_map_buffer*>(0x10));
      EXPECT_TRUE(fw.pool_blocks().empty());
      EXPECT_EQ(fw.configuration_table(KELVO_EFI_MEMORY_MAP_GUID), nullptr);
    }
  }
}

// A firmware whose GetMemoryMap answers, at its nth call, with other sizes than the map it
// wrote: what a snapshot must not follow.
struct map_lie {
  unsigned call = 0;  // which GetMemoryMap lies, from 1
  // Rewrites the map size and the descriptor size after the call; `room` is the map size
  // that the call was given.
  std::function<void(UINTN room, UINTN* map_size, UINTN* descriptor_size)> answer;
};
map_lie lie;
unsigned map_calls = 0;
decltype(EFI_BOOT_SERVICES::GetMemoryMap) true_get_memory_map = nullptr;

EFI_STATUS lying_get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                UINTN* descriptor_size, UINT32* version) {
  const UINTN room = *map_size;
  EFI_STATUS status = true_get_memory_map(map_size, map, key, descriptor_size, version);
  if (++map_calls == lie.call) lie.answer(room, map_size, descriptor_size);
  return status;
}

TEST(MemoryMapSnapshot, AnswersThatDoNotFitAreRefused) {
  struct lie_case {
    const char* what;
    map_lie lie;
    EFI_STATUS expected;
    std::size_t allocations;
  };
  const lie_case cases[] = {
      {"probe: descriptors smaller than the record",
       {1, [](UINTN, UINTN*, UINTN* d) { *d = 32; }}, EFI_LOAD_ERROR, 0},
      {"probe: a size that no 32-bit buffer holds with its spare room",
       {1, [](UINTN, UINTN* s, UINTN*) { *s = 0xFFFFFF00; }}, EFI_OUT_OF_RESOURCES, 0},
      {"fill: more than the room it was given",
       {2, [](UINTN room, UINTN* s, UINTN*) { *s = room + 1; }}, EFI_LOAD_ERROR, 1},
      {"fill: descriptors smaller than the record",
       {2, [](UINTN, UINTN*, UINTN* d) { *d = 39; }}, EFI_LOAD_ERROR, 1},
      {"fill: exactly the room", {2, [](UINTN room, UINTN* s, UINTN*) { *s = room; }},
       EFI_SUCCESS, 1},
  };
  for (bool install : {true, false}) {
    for (const lie_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", install " << install);
      fake::firmware fw;
      true_get_memory_map = fw.boot_services()->GetMemoryMap;
      fw.boot_services()->GetMemoryMap = lying_get_memory_map;
      lie = c.lie;
      map_calls = 0;
      memory_map_buffer* map = nullptr;
      EXPECT_EQ(snapshot_memory_map(&map, install), c.expected);
      EXPECT_EQ(fw.count("AllocatePool"), c.allocations);
      if (c.expected == EFI_SUCCESS) {
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->memory_map_size, map->capacity);
        continue;
      }
      EXPECT_EQ(map, nullptr);
      EXPECT_TRUE(fw.pool_blocks().empty());
      EXPECT_EQ(fw.configuration_table(KELVO_EFI_MEMORY_MAP_GUID), nullptr);
    }
  }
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
