// Pages from the firmware: below a limit or at the lowest fitting place of the memory map, and
// given back by byte size.
#include "efi_stub/pages.hpp"

#include <cstdint>

#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"

namespace {

constexpr std::uint64_t four_gib = 0x100000000ull;

}  // namespace

EFI_STATUS claim_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t maximum) {
  // A maximum below the first page's last byte leaves no page; the rounding below would wrap
  // it to 0xFFFFFFFF, that is anywhere.
  if (maximum < page_size - 1) return EFI_OUT_OF_RESOURCES;
  // The last byte of the last whole page at or below `maximum`; 0xFFFFFFFF stays 0xFFFFFFFF.
  std::uint32_t limit = ((maximum + 1) & ~(page_size - 1)) - 1;
  EFI_PHYSICAL_ADDRESS memory = limit;
  EFI_STATUS status = allocate_pages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
  if (status != EFI_SUCCESS) return status;
  *address = static_cast<std::uint32_t>(memory);
  return EFI_SUCCESS;
}

void free_pages_range(std::uint32_t size, std::uint32_t address) {
  if (size == 0) return;
  free_pages(address, pages_for(size));
}

EFI_STATUS allocate_lowest_fit(std::uint32_t size, std::uint32_t alignment, std::uint32_t* address,
                               std::uint32_t minimum) {
  memory_map_buffer* map = nullptr;
  EFI_STATUS status = snapshot_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  if (alignment < page_size) alignment = page_size;
  const std::uint64_t pages = pages_for(size);
  const std::uint64_t mask = alignment - 1;

  bool claimed = false;
  const std::uint8_t* descriptors = memory_map_descriptors(map);
  const std::uint32_t count = descriptor_count(map->memory_map_size, map->descriptor_size);
  for (std::uint32_t i = 0; i < count && !claimed; ++i) {
    const std::uint8_t* descriptor = descriptors + std::size_t{i} * map->descriptor_size;
    if (descriptor_type(descriptor) != EfiConventionalMemory) continue;
    if ((descriptor_attribute(descriptor) & EFI_MEMORY_HOT_PLUGGABLE) != 0) continue;
    const std::uint64_t range_pages = descriptor_pages(descriptor);
    if (range_pages < pages) continue;
    const std::uint64_t range_start = descriptor_physical_start(descriptor);
    std::uint64_t start = range_start > minimum ? range_start : minimum;
    start = ((start - 1) | mask) + 1;
    const std::uint64_t end = start + pages * page_size;
    if (end > range_start + range_pages * page_size) continue;
    // The address is handed back in 32 bits, so the whole request must lie below 4 GiB.
    if (end > four_gib) continue;
    EFI_PHYSICAL_ADDRESS memory = start;
    if (allocate_pages(AllocateAddress, EfiLoaderData, static_cast<UINTN>(pages), &memory) ==
        EFI_SUCCESS) {
      *address = static_cast<std::uint32_t>(start);
      claimed = true;
    }
  }

  free_pool(map);
  return claimed ? EFI_SUCCESS : EFI_NOT_FOUND;
}
