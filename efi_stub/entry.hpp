// The EFI stub's entry and boot flow.
//
// The firmware calls `image_entry` (the PE entry point); it reads the command line, has the
// kernel's memory reserved and runs `boot_after_relocation`, which collects what the kernel
// needs and ends in `build_tree_and_exit`. Control returns to the firmware only when the boot
// failed.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

extern "C" EFI_STATUS image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table);

EFI_STATUS fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** command_line);

// Returns only on failure.
EFI_STATUS boot_after_relocation(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                 std::uint32_t image_address, const char* command_line);

// The highest address for the initial RAM disk: 512 MiB above the 4 MiB boundary at or below
// the kernel, or 0xFFFFFFFF when the address space ends first.
std::uint32_t initrd_hard_limit(std::uint32_t image_address);

// The GUID of the graphics output protocol, handed to the framebuffer set-up by address.
extern EFI_GUID graphics_output_guid;

KELVO_HIDDEN_END
