// Page allocation, kernel placement and the UEFI memory map as the EFI stub sees them.
//
// Addresses here are 32-bit values: the stub runs on a 32-bit system, and the firmware's 64-bit
// physical addresses are handed over with a zero high word. A caller that needs a pointer turns
// the value into one where it uses it:
//
//     std::uint32_t address = 0;
//     if (claim_pages_below(size, &address, 0xFFFFFFFF) == EFI_SUCCESS) {
//       auto* bytes = reinterpret_cast<std::uint8_t*>(std::uintptr_t{address});
//       ...
//       free_pages_range(size, address);
//     }
//
// Memory descriptors are always stepped by the firmware's DescriptorSize, never by the size of
// EFI_MEMORY_DESCRIPTOR, and read field by field, since a descriptor size that is not a multiple
// of eight leaves the 64-bit fields unaligned.
#pragma once

#include <cstdint>
#include <cstring>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

constexpr std::uint32_t page_size = 4096;

// Pages covering `size` bytes. Rounds up without wrapping, also for sizes close to 4 GiB.
constexpr std::uint32_t pages_for(std::uint32_t size) {
  return size / page_size + (size % page_size != 0 ? 1 : 0);
}

// The final memory map and the stub's private snapshots of the map. The kernel finds the
// published buffer through the configuration table under KELVO_EFI_MEMORY_MAP_GUID and reads
// this header, so its layout is fixed.
struct memory_map_buffer {
  std::uint32_t memory_map_size;     // bytes of descriptors from the last GetMemoryMap
  std::uint32_t descriptor_size;     // the firmware's DescriptorSize
  std::uint32_t descriptor_version;  // the firmware's DescriptorVersion
  std::uint32_t map_key;             // the MapKey for ExitBootServices
  std::uint32_t capacity;            // bytes of room for descriptors after the header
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

// EfiLoaderData pages for `size` bytes anywhere below `maximum` (the highest acceptable
// address). On failure the firmware's status, and `*address` is not written.
EFI_STATUS claim_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t maximum);

// Gives back the pages covering `size` bytes at `address`; size 0 does nothing.
void free_pages_range(std::uint32_t size, std::uint32_t address);

// EfiLoaderData pages for `size` bytes at the first conventional-memory range in map order that
// holds them at `alignment` (a power of two, at least a page) and at or above `minimum`. Ranges
// that are hot-pluggable, or where the request would not end below 4 GiB, are passed over.
// EFI_NOT_FOUND when nothing fits.
EFI_STATUS allocate_lowest_fit(std::uint32_t size, std::uint32_t alignment,
                               std::uint32_t* address, std::uint32_t minimum);

// Reserves the kernel's memory: 32 MiB from 0x3000 above a 2 MiB-aligned kernel base. Reports
// the kernel destination (base + kernel_offset) as the image address, an image size of 0 (the
// image is not copied) and the reservation.
EFI_STATUS reserve_kernel_region(std::uint32_t* image_address, std::uint32_t* image_size,
                                 std::uint32_t* reserve_address, std::uint32_t* reserve_size);

// Copies an image to `preferred` or else to the lowest fitting range. Nothing in the boot calls
// it: the kernel is decompressed in place by the start-up stage.
EFI_STATUS relocate_image_copy(std::uint32_t* image_address, std::uint32_t image_size,
                               std::uint32_t allocation_size, std::uint32_t preferred,
                               std::uint32_t alignment, std::uint32_t minimum);

KELVO_HIDDEN_END
