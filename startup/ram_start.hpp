// The RAM-start check: where the boot loader's device tree says RAM begins.
//
// The start-up stage calls find_ram_start once on the boot-loader path, with its guessed
// memory base (its run address rounded down to 128 MiB) and the boot loader's r2, and puts the
// kernel 0x8000 above the result. It runs before the global offset table is corrected and
// before the zero-filled area is cleared, on the start-up stack with the MMU off: this code
// and everything it calls use only their arguments, their stack frames and constants
// addressed relative to the code. It never fails; whatever the tree does not say leaves the
// guess.
//
// Cell counts: the root's "#address-cells" and "#size-cells" (1 when absent), each at most 2.
// A count of 0 is accepted and means a pair without that part: a pair without an address cell
// has base 0, a pair without a size cell has size 0 and so never counts (neither as a usable
// range nor as a memory region). No cell outside a property's value is read.
#pragma once

#include <cstdint>

#include <libfdt.h>

// The lowest usable start of RAM that the tree describes, rounded up to 2 MiB; the guess when
// `tree` is no flattened device tree (null, a tagged list, a wrong magic) or describes nothing
// usable; and the guess itself, unrounded, when no "/chosen" usable range is given and the
// guess lies inside a memory region.
extern "C" std::uint32_t find_ram_start(std::uint32_t guess, const void* tree);

// The big-endian header word at `offset` of the tree (0: the magic, 4: its total size), read
// a byte at a time: r2 may be any value, and a device tree need not be word-aligned.
std::uint32_t tree_header_word(const void* tree, std::uint32_t offset);

// Whether `tree` is not null and its first four bytes are a flattened device tree's magic
// (D0 0D FE ED).
bool has_device_tree_magic(const void* tree);

// The root node's property `name` as a number (its first cell); 1 when the root cannot be
// found, the property is missing or its value is shorter than one cell.
std::uint32_t root_cells_property(const void* tree, const char* name);

// A value from big-endian cells: with count 2 the first cell is the high word; with any other
// count the first cell alone. Reads at least one cell, whatever the count.
std::uint64_t read_cells_value(const fdt32_t* cells, std::uint32_t count);
