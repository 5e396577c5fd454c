// Where the self-move puts the image's copy.
//
// move_image_up calls choose_move_place once, in the image as loaded, when the decompressed
// kernel would overwrite the running image. The copy goes right above the kernel's end, unless
// it would lie on the boot loader's device tree or on the initial RAM disk that the tree's
// "/chosen" names: a loader with little RAM has nowhere else to put them (QEMU puts the tree
// 16 MiB into a 32 MiB board, inside such a copy), and the kernel needs both intact. Like the
// RAM-start check it runs before the global offset table is corrected and before the zero
// fill: it uses only its arguments, its stack frame and constants addressed relative to the
// code.
#pragma once

#include <cstdint>

// The copy's start: (end + move_headroom) rounded down to move_alignment, with end the
// kernel's end or, where the copy's `span` bytes from there would overlap the tree's bytes
// (its totalsize) or the RAM disk ("linux,initrd-start" to "linux,initrd-end", as boot
// loaders write it), the end of the highest of them that it would overlap, so that the copy
// lies on neither. The kernel's end as above when `tree` is no flattened device tree, when
// nothing is in the way, or when the copy would not fit below 4 GiB above them.
extern "C" std::uint32_t choose_move_place(std::uint32_t kernel_end, std::uint32_t span,
                                           const void* tree);
