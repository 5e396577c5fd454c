// Where the kernel goes: the 32 MiB reserved for it, and the image copy helper.
#include "efi_stub/placement.hpp"

#include <cstdint>
#include <cstring>

#include "efi_stub/firmware.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/print.hpp"
#include "startup/image_layout.h"

namespace {

constexpr std::uint32_t kernel_base_alignment = 0x200000;  // 2 MiB
// 34 MiB: room for the reservation from whichever 2 MiB-aligned base the allocation yields.
constexpr std::uint32_t kernel_allocation_size = kernel_reservation_size + kernel_base_alignment;

}  // namespace

EFI_STATUS reserve_kernel_region(std::uint32_t* image_address, std::uint32_t* image_size,
                                 std::uint32_t* reserve_address, std::uint32_t* reserve_size) {
  std::uint32_t allocation = 0;
  EFI_STATUS status = allocate_lowest_fit(kernel_allocation_size, page_size, &allocation, 0);
  if (status != EFI_SUCCESS) {
    print_error("Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // A base at most kernel_reservation_offset below the allocation is still taken by rounding
  // down: the reservation then starts inside the allocation.
  const std::uint32_t below = kernel_base_alignment - 1;
  std::uint32_t kernel_base;
  if ((allocation & below) <= kernel_reservation_offset) {
    kernel_base = allocation & ~below;
  } else {
    kernel_base = (allocation + below) & ~below;
    print_info("Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", allocation,
               kernel_base);
  }

  const std::uint32_t reserve = kernel_base + kernel_reservation_offset;
  *reserve_address = reserve;
  *reserve_size = kernel_reservation_size;

  if (reserve > allocation) free_pages(allocation, (reserve - allocation) / page_size);
  const std::uint32_t tail = reserve + kernel_reservation_size;
  free_pages(tail, (allocation + kernel_allocation_size - tail) / page_size);

  *image_address = kernel_base + kernel_offset;
  *image_size = 0;
  print_debug("image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_address, reserve);
  return EFI_SUCCESS;
}

// Nothing in the system calls it, since the start-up stage decompresses the kernel where the
// reservation puts it; it is kept for a boot flow that must move an image before entering it.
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
      print_error("Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  std::memcpy(reinterpret_cast<void*>(std::uintptr_t{target}),
              reinterpret_cast<const void*>(std::uintptr_t{*image_address}), image_size);
  *image_address = target;
  return EFI_SUCCESS;
}
