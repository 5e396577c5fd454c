// How the EFI stub declares and defines its symbols, so that they work in an image that the
// firmware loads anywhere and relocates not at all.
//
//     KELVO_HIDDEN_BEGIN
//     extern std::uint32_t some_global;            // every declaration of a header
//     KELVO_HIDDEN_END
//
//     std::uint32_t some_global KELVO_EFI_DATA = 0;  // every initialised global, zero included
#pragma once

// In the image every declaration of the stub is hidden, so that -fPIE code reaches the stub's
// globals PC-relatively and never through a GOT word that nothing corrects. On the host the
// visibility does not matter and is left alone.
#if defined(__arm__)
#define KELVO_HIDDEN_BEGIN _Pragma("GCC visibility push(hidden)")
#define KELVO_HIDDEN_END _Pragma("GCC visibility pop")
#else
#define KELVO_HIDDEN_BEGIN
#define KELVO_HIDDEN_END
#endif

// The EFI stub's initialised globals belong in .data, together and in the file, also those
// whose start value is zero (the image's zero-filled area is the decompressor's).
#define KELVO_EFI_DATA __attribute__((section(".data")))
