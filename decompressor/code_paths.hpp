#pragma once
// Which of its two forms the decoder's inner loops are compiled in, and the inlining they are
// written with.
//
// The image's form suits 32-bit cores without unaligned loads, which the image runs on: one
// CRC32 table, a branch per tree bit, matches copied in aligned words. A 64-bit host takes
// the host's form: CRC32 words folded with four tables (crc32.cpp), tree bits decoded with
// selects (lzma_decoder.cpp), matches copied in 8- and 16-byte chunks of any alignment
// (dictionary.hpp, lzma_decoder.cpp); each says there why that form is the faster one. A host
// build with KELVO_IMAGE_CODE_PATHS (decompressor/CMakeLists.txt) takes the image's form, so
// that the host tests run both.

#include <cstdint>

#if defined(KELVO_IMAGE_CODE_PATHS) || UINTPTR_MAX <= 0xFFFFFFFFu
inline constexpr bool image_code_paths = true;
#else
inline constexpr bool image_code_paths = false;
#endif

// For the small steps of the inner loops (a bit, a normalisation, a match copy): inlined
// whatever -Os makes of their size, so that the loop's state stays in registers across them.
#define KELVO_ALWAYS_INLINE [[gnu::always_inline]] inline
