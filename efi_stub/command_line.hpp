// The kernel's command line from the image's load options.
//
//     std::uint32_t size = 0;
//     char* line = load_options_to_cmdline(loaded_image, &size);   // NULL: no pool
//
// The UTF-16 load options are measured into PCR 9 as they are, then become a NUL-terminated
// UTF-8 line of at most 1023 bytes in EfiLoaderData pool; a longer one is cut back to its last
// white space outside double quotes, and a line feed ends it.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/loaded_image.hpp"

// size receives the byte count with the NUL; it is not written when the pool allocation fails.
char* load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, std::uint32_t* size);

// A hook through which the file loader passes its copies of the load options.
void adjust_load_options(void** load_options, std::uint32_t* load_options_size);
