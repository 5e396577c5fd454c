// Where the kernel goes, and the page-level allocation helpers of the EFI stub.

#include <cstdint>
#include <cstring>

#include "efi_stub/firmware.hpp"
#include "efi_stub/memory.hpp"
#include "efi_stub/print.hpp"

namespace {

constexpr std::uint32_t kernel_allocation_size = 0x2200000;   // 34 MiB
constexpr std::uint32_t kernel_reservation_size = 0x2000000;  // 32 MiB
constexpr std::uint32_t kernel_base_alignment = 0x200000;     // 2 MiB
// The reservation starts this far above the kernel base, and a base at most this far below the
// allocation is still taken by rounding down: the reservation then starts inside it.
constexpr std::uint32_t kernel_reservation_offset = 0x3000;

constexpr std::uint64_t four_gib = 0x100000000ull;

}  // namespace

EFI_STATUS claim_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t maximum) {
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

EFI_STATUS allocate_lowest_fit(std::uint32_t size, std::uint32_t alignment,
                               std::uint32_t* address, std::uint32_t minimum) {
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

EFI_STATUS reserve_kernel_region(std::uint32_t* image_address, std::uint32_t* image_size,
                                 std::uint32_t* reserve_address, std::uint32_t* reserve_size) {
  std::uint32_t allocation = 0;
  EFI_STATUS status = allocate_lowest_fit(kernel_allocation_size, page_size, &allocation, 0);
  if (status != EFI_SUCCESS) {
    print_message("\x01" "3ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  const std::uint32_t below = kernel_base_alignment - 1;
  std::uint32_t kernel_base;
  if ((allocation & below) <= kernel_reservation_offset) {
    kernel_base = allocation & ~below;
  } else {
    kernel_base = (allocation + below) & ~below;
    print_message("\x01" "6Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                  allocation, kernel_base);
  }

  const std::uint32_t reserve = kernel_base + kernel_reservation_offset;
  *reserve_address = reserve;
  *reserve_size = kernel_reservation_size;

  if (reserve > allocation) free_pages(allocation, (reserve - allocation) / page_size);
  const std::uint32_t tail = reserve + kernel_reservation_size;
  free_pages(tail, (allocation + kernel_allocation_size - tail) / page_size);

  *image_address = kernel_base + kernel_offset;
  *image_size = 0;
  print_message("\x01" "7DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_address,
                reserve);
  return EFI_SUCCESS;
}

EFI_STATUS relocate_image_copy(std::uint32_t* image_address, std::uint32_t image_size,
                               std::uint32_t allocation_size, std::uint32_t preferred,
                               std::uint32_t alignment, std::uint32_t minimum) {
  if (image_address == nullptr || image_size == 0 || image_size > allocation_size) {
    return EFI_INVALID_PARAMETER;
  }
  std::uint32_t target = preferred;
  EFI_PHYSICAL_ADDRESS memory = preferred;
  if (allocate_pages(AllocateAddress, EfiLoaderData, pages_for(allocation_size), &memory) !=
      EFI_SUCCESS) {
    EFI_STATUS status = allocate_lowest_fit(allocation_size, alignment, &target, minimum);
    if (status != EFI_SUCCESS) {
      print_message("\x01" "3ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  std::memcpy(reinterpret_cast<void*>(std::uintptr_t{target}),
              reinterpret_cast<const void*>(std::uintptr_t{*image_address}), image_size);
  *image_address = target;
  return EFI_SUCCESS;
}
