// Checks of the final UEFI memory map that the kernel finds through the device tree: whether
// the buffer's header agrees with the tree's four properties, whether the descriptors look like
// a firmware's map, which memory type holds an address, and how the runtime regions were given
// their virtual addresses. Everything works on the bytes alone, so that the host tests feed it
// hand-made maps.
//
//   memory_map_view map{descriptors, size, descriptor_size, descriptor_version};
//   bool ok = memory_map_header_agrees(descriptors - 24, map) && memory_map_descriptors_sane(map);
//   runtime_layout layout = classify_runtime_addresses(map);
#pragma once
#pragma GCC visibility push(hidden)

#include <cstdint>

inline constexpr std::uint32_t memory_map_header_size = 24;
inline constexpr std::uint32_t page_size = 4096;
inline constexpr std::uint64_t memory_runtime = std::uint64_t{1} << 63;  // EFI_MEMORY_RUNTIME
inline constexpr std::uint32_t memory_type_loader_data = 2;  // EfiLoaderData

struct memory_map_view {
  const std::uint8_t* descriptors;
  std::uint32_t map_size;
  std::uint32_t descriptor_size;
  std::uint32_t descriptor_version;
};

struct memory_descriptor {
  std::uint32_t type;
  std::uint64_t physical_start;
  std::uint64_t virtual_start;
  std::uint64_t pages;
  std::uint64_t attribute;
};

// How the runtime regions' VirtualStart values were set.
enum class runtime_layout {
  none,  // no runtime region at all
  layout,  // the EFI stub's layout: upward from 0x20000000, 2 MiB or 64 KiB steps
  identity,  // VirtualStart = PhysicalStart everywhere (no virtual map)
  all_ones,  // every VirtualStart all ones (SetVirtualAddressMap failed)
  mixed,  // none of these
};

// Descriptors that fit wholly in the map; 0 when the descriptor size cannot be a UEFI one.
std::uint32_t descriptor_count(const memory_map_view& map);
memory_descriptor descriptor_at(const memory_map_view& map, std::uint32_t index);

// The 24-byte header (map size, descriptor size, descriptor version, map key, capacity,
// reserved) repeats the view's size, descriptor size and version, and its capacity holds the map.
bool memory_map_header_agrees(const std::uint8_t* header, const memory_map_view& map);

// A map as a firmware writes it: version 1, descriptors of at least the UEFI record's 40 bytes
// in 8-byte steps, whole descriptors only, known types, page-aligned starts, no empty or
// overlapping regions.
bool memory_map_descriptors_sane(const memory_map_view& map);

// The type of the region holding address; false when no descriptor covers it.
bool memory_type_at(const memory_map_view& map, std::uint64_t address, std::uint32_t& type);

// A runtime region's virtual address back to its physical one; false when no runtime region
// covers it (an address that was never mapped is physical already).
bool virtual_to_physical(const memory_map_view& map, std::uint64_t virtual_address,
                         std::uint64_t& physical_address);

runtime_layout classify_runtime_addresses(const memory_map_view& map);
const char* runtime_layout_name(runtime_layout layout);

#pragma GCC visibility pop
