// A small reader of flattened device trees for the test kernel, which needs a handful of
// properties and must never read outside the tree it was handed. Every access is checked
// against the bounds from the tree's header, and every multi-byte value is read a byte at a
// time (big-endian), so that no alignment is assumed.
//
//   fdt_tree tree;
//   if (fdt_open(address, tree) == fdt_open_result::valid) {
//     fdt_property model = fdt_find_property(tree, "/", "model");
//     ...
//   }
#pragma once
#pragma GCC visibility push(hidden)

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t fdt_magic = 0xD00DFEED;

struct fdt_tree {
  const std::uint8_t* base;
  std::uint32_t total_size;
  std::uint32_t struct_offset;  // structure block, relative to base
  std::uint32_t struct_size;
  std::uint32_t strings_offset;  // strings block, relative to base
  std::uint32_t strings_size;
};

enum class fdt_open_result {
  not_a_tree,  // null, misaligned, or the first word is not the magic
  invalid,  // the magic is there but the header's sizes and offsets do not fit together
  valid,
};

struct fdt_property {
  bool found;
  const std::uint8_t* value;
  std::uint32_t length;
};

struct fdt_memory_region {
  bool found;
  std::uint64_t base;
  std::uint64_t size;
};

std::uint32_t read_be32(const std::uint8_t* bytes);

fdt_open_result fdt_open(std::uintptr_t address, fdt_tree& tree);

// The property name of the node at path, where path is "/" or "/" followed by the names of
// nodes one level per component ("/chosen", "/soc/uart@1000"); the names are compared whole,
// unit address included.
fdt_property fdt_find_property(const fdt_tree& tree, const char* path, const char* name);

// The property name of the first node (in tree order) whose "compatible" list holds
// compatible.
fdt_property fdt_find_compatible_property(const fdt_tree& tree, const char* compatible,
                                          const char* name);

// The root's "#address-cells" or "#size-cells": its first cell, 1 when absent.
std::uint32_t fdt_root_cells(const fdt_tree& tree, const char* name);

// A value of count (1 or 2) big-endian cells.
std::uint64_t fdt_read_cells(const std::uint8_t* cells, std::uint32_t count);

// The first address/size pair of the first node (in tree order) whose "device_type" is
// "memory", with the root's "#address-cells" and "#size-cells" (1 when absent, at most 2).
fdt_memory_region fdt_first_memory_region(const fdt_tree& tree);

#pragma GCC visibility pop
