// Files named on the command line (`initrd=`, `dtb=`), loaded into one run of pages.
//
//     std::uint32_t address = 0, size = 0;
//     EFI_STATUS status = load_option_files(loaded_image, u"dtb=", 8, 0xFFFFFFFF, 0xFFFFFFFF,
//                                           &address, &size);
//     // EFI_SUCCESS: `size` bytes at `address`, the caller's pages (free_pages_range(size,
//     // address) gives them back); EFI_NOT_READY: no file named (address and size 0).
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/device_path_from_text.hpp"
#include "efi_stub/uefi/loaded_image.hpp"

// Loads every file that `option` (UTF-16 units, `option_size` bytes, no NUL needed) names in
// the image's raw load options, one behind the other in the order of the options, into
// EfiLoaderData pages below `soft_limit` when there is room there, else below `hard_limit`. A
// name may begin with a device-path text that designates its volume (the file's components
// after it separated by '/' or '\'); otherwise, and whenever that text leads to no file
// system, the file comes from the image's own volume. A name that is a directory is refused
// with EFI_ACCESS_DENIED. EFI_INVALID_PARAMETER when an out pointer is null; on any other
// failure the pages are freed, the outs are not written and the failing step's status is
// returned after its message.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, const CHAR16* option,
                             std::int32_t option_size, std::uint32_t soft_limit,
                             std::uint32_t hard_limit, std::uint32_t* load_address,
                             std::uint32_t* load_size);

// The firmware's device-path-from-text protocol, located once and kept for later calls.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* cached_path_from_text;
