// The kernel's device tree and the hand-over to the start-up stage: the last step of the boot
// flow.
//
// `build_tree_and_exit` builds the tree, then lets `finish_boot_services` (exit.hpp) take the
// final memory map and leave boot services, and hands over; it returns only when it failed.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/loaded_image.hpp"

// The four bytes at `address` as a big-endian number.
std::uint32_t load_be32(const void* address);

// The firmware's device-tree configuration table when its header is valid (its total size
// through `size`), else null.
void* find_firmware_device_tree(std::uint32_t* size);

// Builds the kernel's device tree, leaves boot services and hands over to the start-up stage.
// Returns only on failure.
EFI_STATUS build_tree_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               std::uint32_t kernel_destination, const char* command_line);
