// Host tests of the test kernel's checks of what the EFI stub hands over: the final memory
// map (header, descriptors, runtime virtual layout) and the TPM event logs. The kernel's
// verdicts decide UEFI boot tests, so a check that passes a broken map or log would hide a
// fault in the stub.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "measured_log_check.hpp"
#include "memory_map_check.hpp"

namespace {

constexpr std::uint32_t descriptor_size = 48;  // the firmware's, not the record's 40

struct region {
  std::uint32_t type;
  std::uint64_t physical;
  std::uint64_t pages;
  bool runtime;
  std::uint64_t virtual_start;
};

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
  memory_map_view view() const {
    return {bytes.data() + memory_map_header_size, static_cast<std::uint32_t>(bytes.size() - memory_map_header_size),
            descriptor_size, 1};
  }
};

map_buffer make_map(const std::vector<region>& regions) {
  map_buffer map;
  map.bytes.assign(memory_map_header_size + regions.size() * descriptor_size, 0);
  const auto size = static_cast<std::uint32_t>(regions.size() * descriptor_size);
  put32(map.bytes, 0, size);
  put32(map.bytes, 4, descriptor_size);
  put32(map.bytes, 8, 1);
  put32(map.bytes, 16, size + 32 * descriptor_size);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const std::size_t at = memory_map_header_size + i * descriptor_size;
    const region& r = regions[i];
    put32(map.bytes, at, r.type);
    put64(map.bytes, at + 8, r.physical);
    put64(map.bytes, at + 16, r.virtual_start);
    put64(map.bytes, at + 24, r.pages);
    put64(map.bytes, at + 32, r.runtime ? memory_runtime | 0xF : 0xF);
  }
  return map;
}

const std::vector<region> firmware_like = {
    {7, 0x40000000, 0x8, false, 0},            // conventional
    {2, 0x40008000, 0x2000, false, 0},         // loader data: the kernel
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
  EXPECT_FALSE(memory_type_at(map.view(), 0x30000000, type));
}

TEST(MemoryMapCheck, HeaderThatDisagreesFails) {
  struct header_case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const std::uint32_t size = 5 * descriptor_size;
  for (const header_case& c : {header_case{"map size", 0, size - descriptor_size},
                               header_case{"descriptor size", 4, 40},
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
  for (const descriptor_case& c : {
           descriptor_case{"start not page aligned", {2, 0x40008800, 0x10, false, 0}},
           descriptor_case{"no pages", {2, 0x40008000, 0, false, 0}},
           descriptor_case{"unknown type", {16, 0x40008000, 0x10, false, 0}},
           descriptor_case{"overlaps the first", {2, 0x40007000, 0x10, false, 0}},
           descriptor_case{"wraps past the top", {2, 0xFFFFFFFFFFFFF000, 2, false, 0}},
       }) {
    std::vector<region> regions = firmware_like;
    regions[1] = c.changed;
    EXPECT_FALSE(memory_map_descriptors_sane(make_map(regions).view())) << c.what;
  }
}

TEST(MemoryMapCheck, MapShapesUnlikeAFirmwaresFail) {
  const map_buffer map = make_map(firmware_like);
  memory_map_view view = map.view();
  view.map_size -= 8;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "a part descriptor";
  view = map.view();
  view.descriptor_version = 2;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "version";
  view = map.view();
  view.descriptor_size = 36;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "smaller than the UEFI record";
  view = map.view();
  view.map_size = 0;
  EXPECT_FALSE(memory_map_descriptors_sane(view)) << "empty";
}

// The stub's layout, upward from 0x20000000: 3 pages 12 KiB past a 64 KiB boundary; 4 MiB on a
// 2 MiB boundary; 64 KiB on a 2 MiB boundary (too short for a 2 MiB step); 2 MiB 64 KiB past a
// 2 MiB boundary (a 64 KiB step).
std::vector<region> laid_out() {
  return {
      {5, 0x7f013000, 3, true, 0x20003000},
      {7, 0x40000000, 0x100, false, 0},
      {6, 0x7e000000, 0x400, true, 0x20200000},
      {6, 0x7c000000, 0x10, true, 0x20600000},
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

  EXPECT_EQ(classify_runtime_addresses(make_map({{7, 0x40000000, 1, false, 0}}).view()), runtime_layout::none);
}

TEST(RuntimeLayout, OneRegionOffTheLayoutIsMixed) {
  struct off_case {
    const char* what;
    std::size_t index;
    std::uint64_t virtual_start;
  };
  for (const off_case& c : {off_case{"offset within 64 KiB lost", 0, 0x20000000},
                            off_case{"64 KiB step where 2 MiB is due", 2, 0x20010000},
                            off_case{"2 MiB step for a short region", 3, 0x20800000},
                            off_case{"2 MiB step for an unaligned region", 4, 0x20800000}}) {
    std::vector<region> regions = laid_out();
    regions[c.index].virtual_start = c.virtual_start;
    EXPECT_EQ(classify_runtime_addresses(make_map(regions).view()), runtime_layout::mixed) << c.what;
  }
}

TEST(RuntimeLayout, VirtualAddressesLeadBackToPhysicalOnes) {
  const map_buffer map = make_map(laid_out());
  std::uint64_t physical = 0;
  ASSERT_TRUE(virtual_to_physical(map.view(), 0x20200018, physical));
  EXPECT_EQ(physical, 0x7e000018u);
  ASSERT_TRUE(virtual_to_physical(map.view(), 0x20003000 + 3 * 4096 - 1, physical));
  EXPECT_EQ(physical, 0x7f013000u + 3 * 4096 - 1);
  EXPECT_FALSE(virtual_to_physical(map.view(), 0x20003000 + 3 * 4096, physical));
}

// --- Event logs.

constexpr std::uint16_t sha256 = 0x000B;
constexpr std::uint16_t sha384 = 0x000C;
constexpr std::uint32_t tag_load_options = 0x8F3B22ED;
constexpr std::uint32_t tag_initrd = 0x8F3B22EC;

void append32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The Spec ID event listing SHA-256 (32 bytes) and SHA-384 (48 bytes).
std::vector<std::uint8_t> spec_id_event() {
  std::vector<std::uint8_t> e;
  append32(e, 0);
  append32(e, 3);  // EV_NO_ACTION
  e.resize(e.size() + 20, 0);
  std::vector<std::uint8_t> data(16, 0);
  std::memcpy(data.data(), "Spec ID Event03", 16);
  append32(data, 0);  // platform class
  data.push_back(0);  // spec version minor, major, errata
  data.push_back(2);
  data.push_back(0);
  data.push_back(2);  // uintn size
  append32(data, 2);
  append16(data, sha256);
  append16(data, 32);
  append16(data, sha384);
  append16(data, 48);
  data.push_back(0);  // vendor info size
  append32(e, static_cast<std::uint32_t>(data.size()));
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

std::vector<std::uint8_t> event2(std::uint32_t pcr, std::uint32_t type, const std::vector<std::uint16_t>& algorithms,
                                 const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> e;
  append32(e, pcr);
  append32(e, type);
  append32(e, static_cast<std::uint32_t>(algorithms.size()));
  for (const std::uint16_t a : algorithms) {
    append16(e, a);
    e.resize(e.size() + (a == sha256 ? 32 : a == sha384 ? 48 : 20), 0xAB);
  }
  append32(e, static_cast<std::uint32_t>(data.size()));
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

std::vector<std::uint8_t> tagged(std::uint32_t pcr, std::uint32_t id) {
  std::vector<std::uint8_t> data;
  append32(data, id);
  append32(data, 4);
  append32(data, 0x74736574);
  return event2(pcr, 6, {sha256, sha384}, data);
}

std::vector<std::uint8_t> join(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(EventLog, WholeLogWalksToItsSizeAndYieldsItsTags) {
  const auto log = join({spec_id_event(), event2(0, 8, {sha256, sha384}, {1, 2, 3}), tagged(9, tag_load_options),
                         tagged(8, tag_initrd)});
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  const log_walk walk = walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags);
  EXPECT_TRUE(walk.spec_id);
  EXPECT_TRUE(walk.whole);
  EXPECT_EQ(walk.events, 3u);
  ASSERT_EQ(tags.count, 1u) << "only tagged events of PCR 9 count";
  EXPECT_EQ(tags.id[0], tag_load_options);
}

TEST(EventLog, LogThatDoesNotEndOnAnEventIsNotWhole) {
  const auto log = join({spec_id_event(), tagged(9, tag_load_options), event2(0, 8, {sha256}, {1, 2, 3})});
  struct size_case {
    const char* what;
    std::size_t size;
  };
  for (const size_case& c : {size_case{"one byte short", log.size() - 1}, size_case{"one byte over", log.size() + 1}}) {
    std::vector<std::uint8_t> bytes = log;
    bytes.resize(log.size() + 1, 0);
    tpm_algorithms algorithms{};
    tagged_event_ids tags{};
    EXPECT_FALSE(walk_event_log(bytes.data(), static_cast<std::uint32_t>(c.size), algorithms, tags).whole) << c.what;
  }
}

TEST(EventLog, AlgorithmMissingFromTheSpecIdEventStopsTheWalk) {
  const auto log = join({spec_id_event(), event2(0, 8, {0x0004}, {1})});
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  const log_walk walk = walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags);
  EXPECT_TRUE(walk.spec_id);
  EXPECT_FALSE(walk.whole);
  EXPECT_EQ(walk.events, 0u);
}

TEST(EventLog, FirstEventOtherThanSpecIdIsRefused) {
  auto log = join({spec_id_event(), tagged(9, tag_load_options)});
  log[32 + 8] = 'X';  // "Spec ID EXent03"
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  EXPECT_FALSE(walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags).spec_id);
}

TEST(FinalEvents, EndsOfEachEventAndItsTags) {
  const auto log = spec_id_event();
  tpm_algorithms algorithms{};
  tagged_event_ids ignored{};
  walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, ignored);

  const auto first = tagged(9, tag_initrd);
  const auto second = event2(5, 0x80000007, {sha256, sha384}, std::vector<std::uint8_t>(40, 'x'));
  std::vector<std::uint8_t> table;
  append32(table, 1);  // Version
  append32(table, 0);
  append32(table, 2);  // NumberOfEvents
  append32(table, 0);
  const auto events = join({first, second});
  table.insert(table.end(), events.begin(), events.end());

  tagged_event_ids tags{};
  const final_events_walk walk = walk_final_events(table.data(), static_cast<std::uint32_t>(events.size()), algorithms, tags);
  ASSERT_EQ(walk.events, 2u);
  EXPECT_EQ(walk.end[0], first.size());
  EXPECT_EQ(walk.end[1], first.size() + second.size());
  ASSERT_EQ(tags.count, 1u);
  EXPECT_EQ(tags.id[0], tag_initrd);

  // More events announced than the bytes hold: the walk stops at the last whole one.
  table[8] = 3;
  tagged_event_ids more{};
  EXPECT_EQ(walk_final_events(table.data(), static_cast<std::uint32_t>(events.size()), algorithms, more).events, 2u);
}

}  // namespace
