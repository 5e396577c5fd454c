// The EFI stub's snapshots of the UEFI memory map, and the virtual addresses of the runtime
// regions.
#include "efi_stub/memory_map.hpp"

#include <cstdint>
#include <cstring>

#include "efi_stub/firmware.hpp"
#include "efi_stub/options.hpp"

namespace {

// Room for descriptors that the map gains between the size probe and the real call: the pool
// allocation itself may split a range, and the retry after a refused exit needs the same room.
constexpr std::uint32_t spare_descriptors = 32;

// What the firmware reports about its map before a buffer exists. The sizes hold only for the
// moment of the probe, since a later allocation can add descriptors.
struct map_probe {
  std::uint32_t size;
  std::uint32_t descriptor_size;
  std::uint32_t descriptor_version;
};

// Descriptors are read field by field up to Attribute: a firmware that steps by less would
// have every walk read past the end of the map.
bool usable_descriptor_size(UINTN descriptor_size) {
  return descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR);
}

// GetMemoryMap without a buffer; only EFI_BUFFER_TOO_SMALL means the sizes are valid.
EFI_STATUS probe_memory_map(map_probe* probe) {
  UINTN size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  UINT32 descriptor_version = 0;
  EFI_STATUS status = boot_services()->GetMemoryMap(&size, nullptr, &map_key, &descriptor_size,
                                                    &descriptor_version);
  if (status != EFI_BUFFER_TOO_SMALL || !usable_descriptor_size(descriptor_size))
    return EFI_LOAD_ERROR;
  probe->size = static_cast<std::uint32_t>(size);
  probe->descriptor_size = static_cast<std::uint32_t>(descriptor_size);
  probe->descriptor_version = descriptor_version;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS refill_memory_map(memory_map_buffer* map) {
  UINTN size = map->capacity;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  UINT32 descriptor_version = 0;
  EFI_STATUS status = boot_services()->GetMemoryMap(
      &size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(memory_map_descriptors(map)), &map_key,
      &descriptor_size, &descriptor_version);
  // A map that the firmware says it wrote past the room it was given, or with descriptors too
  // small to hold their fields, is not followed; the header keeps describing what it did.
  if (status == EFI_SUCCESS && (size > map->capacity || !usable_descriptor_size(descriptor_size)))
    return EFI_LOAD_ERROR;
  map->memory_map_size = static_cast<std::uint32_t>(size);
  map->map_key = static_cast<std::uint32_t>(map_key);
  map->descriptor_size = static_cast<std::uint32_t>(descriptor_size);
  map->descriptor_version = descriptor_version;
  return status;
}

EFI_STATUS snapshot_memory_map(memory_map_buffer** buffer, bool install) {
  map_probe probe;
  EFI_STATUS status = probe_memory_map(&probe);
  if (status != EFI_SUCCESS) return status;

  const std::uint64_t room = std::uint64_t{probe.size} +
                             std::uint64_t{spare_descriptors} * probe.descriptor_size +
                             sizeof(memory_map_buffer);
  if (room > 0xFFFFFFFFu) return EFI_OUT_OF_RESOURCES;
  const std::uint32_t capacity = probe.size + spare_descriptors * probe.descriptor_size;
  memory_map_buffer* map = nullptr;
  status = allocate_pool(install ? EfiACPIReclaimMemory : EfiLoaderData,
                         capacity + sizeof(memory_map_buffer), &map);
  if (status != EFI_SUCCESS) return status;

  if (install) {
    status = install_configuration_table(KELVO_EFI_MEMORY_MAP_GUID, map);
    if (status != EFI_SUCCESS) {
      free_pool(map);
      return status;
    }
  }

  map->capacity = capacity;
  status = refill_memory_map(map);
  if (status != EFI_SUCCESS) {
    if (install) install_configuration_table(KELVO_EFI_MEMORY_MAP_GUID, nullptr);
    free_pool(map);
    return status;
  }
  *buffer = map;
  return EFI_SUCCESS;
}

// Sizes the list in bytes for the whole map, although only runtime regions are copied into it
// later. list_size is written only when the allocation succeeds.
EFI_STATUS allocate_runtime_list(std::uint8_t** runtime_list, std::uint32_t* list_size,
                                 std::uint32_t* descriptor_size,
                                 std::uint32_t* descriptor_version) {
  map_probe probe;
  EFI_STATUS status = probe_memory_map(&probe);
  if (status != EFI_SUCCESS) return status;
  *descriptor_size = probe.descriptor_size;
  *descriptor_version = probe.descriptor_version;
  status = allocate_pool(EfiLoaderData, probe.size, runtime_list);
  if (status == EFI_SUCCESS) *list_size = probe.size;
  return status;
}

bool assign_virtual_addresses(std::uint8_t* descriptors, std::uint32_t map_size,
                              std::uint32_t descriptor_size, std::uint8_t* runtime_list,
                              std::uint32_t list_size, std::uint32_t* count) {
  constexpr std::uint64_t small_alignment = 0x10000;  // 64 KiB
  constexpr std::uint64_t large_alignment = 0x200000;  // 2 MiB

  *count = 0;
  std::uint64_t base = runtime_virtual_base;
  const std::uint32_t total = descriptor_count(map_size, descriptor_size);
  for (std::uint32_t i = 0; i < total; ++i) {
    std::uint8_t* descriptor = descriptors + std::size_t{i} * descriptor_size;
    if ((descriptor_attribute(descriptor) & EFI_MEMORY_RUNTIME) == 0) continue;
    const std::uint64_t physical = descriptor_physical_start(descriptor);
    set_descriptor_virtual_start(descriptor, physical);
    if (no_virtual_map) continue;

    // Large regions on a 2 MiB boundary keep that alignment in virtual space, so that the
    // kernel can map them with sections.
    const std::uint64_t span =
        (physical & (small_alignment - 1)) + descriptor_pages(descriptor) * EFI_PAGE_SIZE;
    const std::uint64_t alignment =
        (physical & (large_alignment - 1)) == 0 && span >= large_alignment ? large_alignment
                                                                           : small_alignment;
    base = (base + alignment - 1) & ~(alignment - 1);
    set_descriptor_virtual_start(descriptor, base + (physical & (small_alignment - 1)));
    base += span;

    if ((std::uint64_t{*count} + 1) * descriptor_size > list_size) return false;
    std::memcpy(runtime_list + std::size_t{*count} * descriptor_size, descriptor, descriptor_size);
    ++*count;
  }
  return true;
}
