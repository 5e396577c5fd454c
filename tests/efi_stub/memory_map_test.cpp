// Snapshots of the memory map against the fake firmware: the buffer they fill, the failures that
// leave nothing behind, and the answers of a firmware that a snapshot must not follow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace {

// Runs snapshot_memory_map against a fake firmware and checks both what it returns and what it
// leaves in the pool and the configuration table. A snapshot probes GetMemoryMap for sizes,
// allocates a buffer with spare room, then calls GetMemoryMap again to fill it. One test checks a
// good result, the next makes one service fail, and the last alters the sizes one GetMemoryMap
// call reports. Each test covers both values of `install`. The last one works through file-level
// variables that must be set before the snapshot starts.
TEST(MemoryMapSnapshot, InstalledAndPrivateBuffers) {
  for (UINTN descriptor_size : {48u, 40u, 44u}) {
    for (bool install : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "descriptor size " << descriptor_size << ", install " << install);
      fake::firmware fw({.descriptor_size = descriptor_size});
      // Taken before the snapshot, because the snapshot's own pool allocation can change the map,
      // while the capacity is worked out from the size at the probe.
      const std::size_t reported = fw.memory_map().size() * descriptor_size;
      memory_map_buffer* map = nullptr;
      ASSERT_EQ(snapshot_memory_map(&map, install), EFI_SUCCESS);

      // Spare room is 32 descriptors of the firmware's size, not a fixed byte count: 1536 bytes at
      // size 48, 1280 at 40 and 1408 at 44.
      const std::uint32_t capacity = static_cast<std::uint32_t>(reported + 32 * descriptor_size);
      EXPECT_EQ(map->capacity, capacity);
      EXPECT_EQ(map->descriptor_size, descriptor_size);
      EXPECT_EQ(map->descriptor_version, 1u);
      EXPECT_EQ(map->map_key, fw.map_key());
      // The buffer's own allocation is in the map that fills it.
      EXPECT_EQ(map->memory_map_size, fw.memory_map().size() * descriptor_size);
      std::vector<EFI_MEMORY_DESCRIPTOR> expected = fw.memory_map();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // Entries are stepped by the reported descriptor size, not by the size of the C struct. At
        // 44, entry 1 starts 44 bytes in, which is no multiple of 8, so fields are read through
        // accessors on a byte pointer.
        const std::uint8_t* d = memory_map_descriptors(map) + i * descriptor_size;
        EXPECT_EQ(descriptor_type(d), expected[i].Type);
        EXPECT_EQ(descriptor_physical_start(d), expected[i].PhysicalStart);
        EXPECT_EQ(descriptor_pages(d), expected[i].NumberOfPages);
      }

      ASSERT_EQ(fw.pool_blocks().size(), 1u);
      EXPECT_EQ(fw.pool_blocks()[0].address, map);
      // The request is the descriptor room plus 24 bytes; `capacity` counts the descriptor room
      // alone.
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
  // A failed probe gives EFI_LOAD_ERROR whatever its status, and so does a probe that reports
  // EFI_SUCCESS. Failures of the later services reach the caller unchanged.
  const failure_case cases[] = {
      {"GetMemoryMap", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
      {"GetMemoryMap", 1, EFI_SUCCESS, EFI_LOAD_ERROR},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"GetMemoryMap", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  for (bool install : {true, false}) {
    for (const failure_case& c : cases) {
      // Without `install` the table service is not needed, so the planned failure would not fire
      // and the snapshot would succeed.
      if (!install && std::string(c.service) == "InstallConfigurationTable") continue;
      SCOPED_TRACE(testing::Message() << c.service << " #" << c.nth << ", install " << install);
      fake::firmware fw;
      fw.fail_call(c.service, c.nth, c.status);
      // A non-null marker shows that a failed snapshot does not write the out pointer at all, not
      // even with null. It is compared but never dereferenced.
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
// File-level state, since GetMemoryMap is a plain function pointer with no argument through which
// a test could pass its case.
map_lie lie;
unsigned map_calls = 0;
decltype(EFI_BOOT_SERVICES::GetMemoryMap) true_get_memory_map = nullptr;

EFI_STATUS lying_get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                UINTN* descriptor_size, UINT32* version) {
  // `map_size` is both input and output, so the room has to be saved before the real call
  // overwrites it.
  const UINTN room = *map_size;
  EFI_STATUS status = true_get_memory_map(map_size, map, key, descriptor_size, version);
  // The counter advances on every call, so the lie is told once, at the chosen call. The real
  // status is still returned; just the sizes are false.
  if (++map_calls == lie.call) lie.answer(room, map_size, descriptor_size);
  return status;
}

// The bounds are tested on both sides: a fill of exactly the room passes and one byte more is
// refused; 39-byte descriptors are refused while the first test accepts 40. For the oversized
// probe, 0xFFFFFF00 plus 32 descriptors of even 40 bytes (0x500) is 0x100000400, which no longer
// fits in 32 bits.
TEST(MemoryMapSnapshot, AnswersThatDoNotFitAreRefused) {
  struct lie_case {
    const char* what;
    map_lie lie;
    EFI_STATUS expected;
    // 0 means the lie must be caught before any buffer is requested; 1 means it is caught after
    // the fill, so the buffer has to be freed again.
    std::size_t allocations;
  };
  // clang-format off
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
  // clang-format on
  for (bool install : {true, false}) {
    for (const lie_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", install " << install);
      fake::firmware fw;
      // Save the real entry before replacing it; in the other order the wrapper would call itself
      // without end.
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

}  // namespace
