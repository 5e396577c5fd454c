// The EFI stub's entry and boot flow.
//
// The firmware calls `image_entry` (the PE entry point); it reads the command line, has the
// kernel's memory reserved and runs `boot_after_relocation`, which collects what the kernel
// needs and ends in `build_tree_and_exit`. Control returns to the firmware only when the boot
// failed.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/loaded_image.hpp"

// The configuration table of the entry below; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_MEMRESERVE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// An empty memory-reservation entry: the kernel links its own reservations to it.
struct memreserve_entry {
  std::uint32_t size;
  std::uint32_t count;
  std::uint64_t next;
};
static_assert(sizeof(memreserve_entry) == 16);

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
