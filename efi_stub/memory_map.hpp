// The UEFI memory map as the EFI stub sees it: snapshots of the map, the final map that the
// kernel receives, and the virtual addresses of the runtime regions.
//
// Memory descriptors are always stepped by the firmware's DescriptorSize, never by the size of
// EFI_MEMORY_DESCRIPTOR, and read field by field, since a descriptor size that is not a multiple
// of eight leaves the 64-bit fields unaligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "efi_stub/uefi.hpp"

// The configuration table of the final memory map; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_MEMORY_MAP_GUID = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// The final memory map and the stub's private snapshots of the map. The kernel finds the
// published buffer through the configuration table under KELVO_EFI_MEMORY_MAP_GUID and reads
// this header, so its layout is fixed.
struct memory_map_buffer {
  std::uint32_t memory_map_size;  // bytes of descriptors from the last GetMemoryMap
  std::uint32_t descriptor_size;  // the firmware's DescriptorSize
  std::uint32_t descriptor_version;  // the firmware's DescriptorVersion
  std::uint32_t map_key;  // the MapKey for ExitBootServices
  std::uint32_t capacity;  // bytes of room for descriptors after the header
  std::uint32_t reserved;
};
static_assert(sizeof(memory_map_buffer) == 24);
static_assert(offsetof(memory_map_buffer, map_key) == 12);
static_assert(offsetof(memory_map_buffer, capacity) == 16);

inline std::uint8_t* memory_map_descriptors(memory_map_buffer* map) {
  return reinterpret_cast<std::uint8_t*>(map) + sizeof(memory_map_buffer);
}

// Number of descriptors in `map_size` bytes; the firmware's descriptor size is never 0.
inline std::uint32_t descriptor_count(std::uint32_t map_size, std::uint32_t descriptor_size) {
  return map_size / descriptor_size;
}

// Field access on a descriptor at any alignment.
inline std::uint32_t descriptor_type(const std::uint8_t* descriptor) {
  std::uint32_t value;
  std::memcpy(&value, descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, Type), sizeof value);
  return value;
}
inline std::uint64_t descriptor_u64(const std::uint8_t* descriptor, std::size_t offset) {
  std::uint64_t value;
  std::memcpy(&value, descriptor + offset, sizeof value);
  return value;
}
inline std::uint64_t descriptor_physical_start(const std::uint8_t* descriptor) {
  return descriptor_u64(descriptor, offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart));
}
inline std::uint64_t descriptor_virtual_start(const std::uint8_t* descriptor) {
  return descriptor_u64(descriptor, offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart));
}
inline std::uint64_t descriptor_pages(const std::uint8_t* descriptor) {
  return descriptor_u64(descriptor, offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages));
}
inline std::uint64_t descriptor_attribute(const std::uint8_t* descriptor) {
  return descriptor_u64(descriptor, offsetof(EFI_MEMORY_DESCRIPTOR, Attribute));
}
inline void set_descriptor_virtual_start(std::uint8_t* descriptor, std::uint64_t value) {
  std::memcpy(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &value, sizeof value);
}

// Takes the current memory map into a new pool buffer with room for 32 descriptors more than
// the firmware reported. `install`: the buffer is EfiACPIReclaimMemory and published as the
// final memory map; otherwise it is EfiLoaderData, unpublished, and the caller frees it with
// FreePool. EFI_LOAD_ERROR when the firmware's size probe does not answer
// EFI_BUFFER_TOO_SMALL; else the status of the failing firmware call, with nothing left behind.
EFI_STATUS snapshot_memory_map(memory_map_buffer** buffer, bool install);

// GetMemoryMap once more into a buffer from `snapshot_memory_map`, over its whole capacity; the
// header describes the new map afterwards. The firmware's status.
EFI_STATUS refill_memory_map(memory_map_buffer* map);

// Virtual addresses are handed out upward from here, region after region.
constexpr std::uint64_t runtime_virtual_base = 0x20000000;

// The pool buffer for the runtime descriptors, sized by a probe of the map (no spare room), and
// the probe's descriptor size and version for SetVirtualAddressMap. EFI_LOAD_ERROR when the
// probe does not answer EFI_BUFFER_TOO_SMALL, else AllocatePool's status.
EFI_STATUS allocate_runtime_list(std::uint8_t** runtime_list, std::uint32_t* list_size,
                                 std::uint32_t* descriptor_size, std::uint32_t* descriptor_version);

// Gives every runtime region of the map its virtual address in place and copies those
// descriptors into the runtime list (neither with `no_virtual_map`, where VirtualStart becomes
// PhysicalStart). False when the list has no room for another runtime descriptor, which happens
// when the map holds more of them than the whole map held when the list was sized; the walk
// then stops, and nothing is written past the list.
bool assign_virtual_addresses(std::uint8_t* descriptors, std::uint32_t map_size,
                              std::uint32_t descriptor_size, std::uint8_t* runtime_list,
                              std::uint32_t list_size, std::uint32_t* count);
