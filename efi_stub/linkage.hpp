// How the EFI stub defines its globals, so that they work in an image that the firmware loads
// anywhere and relocates not at all.
//
//     std::uint32_t some_global KELVO_EFI_DATA = 0;  // every initialised global, zero included
#pragma once

// The EFI stub's initialised globals belong in .data, together and in the file, also those
// whose start value is zero (the image's zero-filled area is the decompressor's).
#define KELVO_EFI_DATA __attribute__((section(".data")))
