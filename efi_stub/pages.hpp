// Pages from the firmware: below a limit, or at the lowest fitting place of the memory map, and
// given back by byte size.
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
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

// The firmware's page, as the 32-bit value that the stub's address arithmetic works with.
constexpr std::uint32_t page_size = EFI_PAGE_SIZE;

// Pages covering `size` bytes. Rounds up without wrapping, also for sizes close to 4 GiB.
constexpr std::uint32_t pages_for(std::uint32_t size) {
  return size / page_size + (size % page_size != 0 ? 1 : 0);
}

// EfiLoaderData pages for `size` bytes anywhere below `maximum` (the highest acceptable
// address). On failure the firmware's status, and `*address` is not written.
EFI_STATUS claim_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t maximum);

// Gives back the pages covering `size` bytes at `address`; size 0 does nothing.
void free_pages_range(std::uint32_t size, std::uint32_t address);

// EfiLoaderData pages for `size` bytes at the first conventional-memory range in map order that
// holds them at `alignment` (a power of two, at least a page) and at or above `minimum`. Ranges
// that are hot-pluggable, or where the request would not end below 4 GiB, are passed over.
// EFI_NOT_FOUND when nothing fits.
EFI_STATUS allocate_lowest_fit(std::uint32_t size, std::uint32_t alignment, std::uint32_t* address,
                               std::uint32_t minimum);
