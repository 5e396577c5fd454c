/*
 * Reads the raw bytes of a UEFI memory map and answers questions about its regions.
 * descriptor_count bounds every loop and descriptor_at decodes one record at a time, so nothing is
 * cached and nothing is written to the map. The address lookups and the classification do not
 * repeat the sanity checks; region sizes are known not to overflow only once
 * memory_map_descriptors_sane has returned true.
 */
#include "memory_map_check.hpp"

#include "little_endian.hpp"

namespace {

constexpr std::uint32_t uefi_descriptor_record_size = 40;
constexpr std::uint32_t largest_map = 1u << 20;
// EfiReservedMemoryType to EfiUnacceptedMemoryType.
constexpr std::uint32_t memory_type_count = 16;
// Serves both as the largest address in the overflow check and as the VirtualStart value of a
// failed mapping.
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// The EFI stub's virtual layout of the runtime regions.
constexpr std::uint64_t virtual_base = 0x20000000;
constexpr std::uint64_t large_step = 0x200000;
constexpr std::uint64_t small_step = 0x10000;

std::uint64_t region_end(const memory_descriptor& d) {
  return d.physical_start + d.pages * page_size;
}

// The mask works only for a power of two: 0x20002000 rounded to 0x10000 gives 0x20010000.
std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

std::uint32_t descriptor_count(const memory_map_view& map) {
  if (map.descriptor_size < uefi_descriptor_record_size || map.map_size > largest_map) {
    return 0;
  }
  std::uint32_t count = 0;
  // The offset never passes map_size, so the subtraction cannot wrap. A map of 100 bytes with
  // 48-byte descriptors gives 2, and the last 4 bytes are ignored.
  for (std::uint32_t offset = 0; map.map_size - offset >= map.descriptor_size;
       offset += map.descriptor_size) {
    ++count;
  }
  return count;
}

memory_descriptor descriptor_at(const memory_map_view& map, std::uint32_t index) {
  // The stride is the map's own descriptor size, which may exceed the 40 bytes read. The index is
  // not checked, so callers keep it below descriptor_count.
  const std::uint8_t* d = map.descriptors + index * map.descriptor_size;
  return {read_le32(d), read_le64(d + 8), read_le64(d + 16), read_le64(d + 24), read_le64(d + 32)};
}

bool memory_map_header_agrees(const std::uint8_t* header, const memory_map_view& map) {
  // The word at offset 12, the map key, has no counterpart in the view and is not compared.
  return read_le32(header) == map.map_size && read_le32(header + 4) == map.descriptor_size &&
         read_le32(header + 8) == map.descriptor_version && read_le32(header + 16) >= map.map_size;
}

bool memory_map_descriptors_sane(const memory_map_view& map) {
  const std::uint32_t count = descriptor_count(map);
  if (map.descriptor_version != 1 || count == 0 || map.descriptor_size % 8 != 0 ||
      count * map.descriptor_size != map.map_size) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const memory_descriptor d = descriptor_at(map, i);
    // The page limit keeps region_end from wrapping past 64 bits. It is tested before the overlap
    // check, which relies on it for both regions: the earlier ones passed in previous rounds.
    if (d.type >= memory_type_count || d.physical_start % page_size != 0 || d.pages == 0 ||
        d.pages > (all_ones - d.physical_start) / page_size) {
      return false;
    }
    for (std::uint32_t j = 0; j < i; ++j) {
      const memory_descriptor other = descriptor_at(map, j);
      // Ends are exclusive, so regions that merely touch do not overlap.
      if (d.physical_start < region_end(other) && other.physical_start < region_end(d)) {
        return false;
      }
    }
  }
  return true;
}

bool memory_type_at(const memory_map_view& map, std::uint64_t address, std::uint32_t& type) {
  const std::uint32_t count = descriptor_count(map);
  for (std::uint32_t i = 0; i < count; ++i) {
    const memory_descriptor d = descriptor_at(map, i);
    // Comparing the distance from the start avoids computing the region's end. When nothing
    // matches, type keeps its old value.
    if (address >= d.physical_start && address - d.physical_start < d.pages * page_size) {
      type = d.type;
      return true;
    }
  }
  return false;
}

bool virtual_to_physical(const memory_map_view& map, std::uint64_t virtual_address,
                         std::uint64_t& physical_address) {
  const std::uint32_t count = descriptor_count(map);
  for (std::uint32_t i = 0; i < count; ++i) {
    const memory_descriptor d = descriptor_at(map, i);
    if ((d.attribute & memory_runtime) != 0 && virtual_address >= d.virtual_start &&
        virtual_address - d.virtual_start < d.pages * page_size) {
      physical_address = d.physical_start + (virtual_address - d.virtual_start);
      return true;
    }
  }
  return false;
}

runtime_layout classify_runtime_addresses(const memory_map_view& map) {
  const std::uint32_t count = descriptor_count(map);
  std::uint32_t runtime = 0;
  bool identity = true;
  bool ones = true;
  bool layout = true;
  // The next free virtual address, carried from one runtime region to the next in map order, so
  // the same regions in another order would expect other addresses.
  std::uint64_t base = virtual_base;
  for (std::uint32_t i = 0; i < count; ++i) {
    const memory_descriptor d = descriptor_at(map, i);
    if ((d.attribute & memory_runtime) == 0) {
      continue;
    }
    ++runtime;
    identity = identity && d.virtual_start == d.physical_start;
    ones = ones && d.virtual_start == all_ones;
    // A region keeps its offset within 64 KiB. One page at 0x40011000, coming first, is expected
    // at 0x20001000 and moves base to 0x20002000; the next region then starts from 0x20010000.
    const std::uint64_t offset = d.physical_start & (small_step - 1);
    const std::uint64_t span = offset + d.pages * page_size;
    // The large step needs both a start on a 2 MiB boundary and a length of at least 2 MiB.
    const bool large = (d.physical_start & (large_step - 1)) == 0 && span >= large_step;
    base = round_up(base, large ? large_step : small_step);
    layout = layout && d.virtual_start == base + offset;
    base += span;
  }
  // Tested first, because without a runtime region all three flags are still true.
  if (runtime == 0) {
    return runtime_layout::none;
  }
  // Comes before identity, since a region lying physically at 0x20000000 can satisfy both.
  if (layout) {
    return runtime_layout::layout;
  }
  if (identity) {
    return runtime_layout::identity;
  }
  return ones ? runtime_layout::all_ones : runtime_layout::mixed;
}

const char* runtime_layout_name(runtime_layout layout) {
  switch (layout) {
    case runtime_layout::none: return "none";
    case runtime_layout::layout: return "layout";
    case runtime_layout::identity: return "identity";
    case runtime_layout::all_ones: return "all_ones";
    case runtime_layout::mixed: return "mixed";
  }
  return "mixed";
}
