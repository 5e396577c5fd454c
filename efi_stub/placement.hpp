// Where the kernel goes under UEFI: the memory reserved for it before the rest of the boot
// allocates anything.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

// Reserves the kernel's memory: 32 MiB from 0x3000 above a 2 MiB-aligned kernel base
// (startup/image_layout.h has both numbers). Reports the kernel destination (base +
// kernel_offset) as the image address, an image size of 0 (the image is not copied) and the
// reservation.
EFI_STATUS reserve_kernel_region(std::uint32_t* image_address, std::uint32_t* image_size,
                                 std::uint32_t* reserve_address, std::uint32_t* reserve_size);

// Copies an image to `preferred` or else to the lowest fitting range.
EFI_STATUS relocate_image_copy(std::uint32_t* image_address, std::uint32_t image_size,
                               std::uint32_t allocation_size, std::uint32_t preferred,
                               std::uint32_t alignment, std::uint32_t minimum);
