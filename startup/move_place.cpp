// Where the self-move puts the image's copy. See move_place.hpp for why it may touch no
// global.
#include "startup/move_place.hpp"

#include <cstdint>

#include <libfdt.h>

#include "startup/image_layout.h"
#include "startup/ram_start.hpp"

namespace {

constexpr std::uint64_t address_space_end = 1ull << 32;

struct byte_range {
  std::uint64_t start;
  std::uint64_t end;  // exclusive; an empty range lies in nobody's way
};

std::uint64_t copy_place_above(std::uint64_t end) {
  return (end + move_headroom) & ~static_cast<std::uint64_t>(move_alignment - 1);
}

// The tree's header gives its size at offset 4.
constexpr std::uint32_t header_total_size = 4;

// A "/chosen" address property: one cell, or two with the high word first.
bool read_chosen_address(const void* tree, int chosen, const char* name, std::uint64_t& value) {
  int length = 0;
  const auto* cells = static_cast<const fdt32_t*>(fdt_getprop(tree, chosen, name, &length));
  if (cells == nullptr || (length != 4 && length != 8)) {
    return false;
  }
  value = read_cells_value(cells, static_cast<std::uint32_t>(length) / 4);
  return true;
}

// The initial RAM disk that the tree names, or an empty range.
byte_range ram_disk(const void* tree) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (chosen < 0 || !read_chosen_address(tree, chosen, "linux,initrd-start", start) ||
      !read_chosen_address(tree, chosen, "linux,initrd-end", end) || end <= start) {
    return {0, 0};
  }
  return {start, end};
}

bool overlaps(std::uint64_t place, std::uint64_t span, const byte_range& range) {
  return range.start < range.end && range.start < place + span && place < range.end;
}

}  // namespace

extern "C" std::uint32_t choose_move_place(std::uint32_t kernel_end, std::uint32_t span,
                                           const void* tree) {
  const std::uint64_t above_kernel = copy_place_above(kernel_end);
  if (!has_device_tree_magic(tree)) {
    return static_cast<std::uint32_t>(above_kernel);
  }
  const auto tree_start = reinterpret_cast<std::uintptr_t>(tree);
  const byte_range in_the_way[] = {
      {tree_start, tree_start + std::uint64_t{tree_header_word(tree, header_total_size)}},
      ram_disk(tree)};
  // Every step moves the copy above the end of a range it overlaps, after which it can never
  // overlap that range again: one round more than there are ranges reaches a place that
  // overlaps none.
  constexpr std::uint32_t range_count = sizeof in_the_way / sizeof in_the_way[0];
  std::uint64_t place = above_kernel;
  for (std::uint32_t round = 0; round <= range_count; ++round) {
    bool moved = false;
    for (const byte_range& range : in_the_way) {
      if (overlaps(place, span, range)) {
        place = copy_place_above(range.end);
        moved = true;
      }
    }
    if (!moved) {
      break;
    }
  }
  if (place + span > address_space_end) {
    return static_cast<std::uint32_t>(above_kernel);
  }
  return static_cast<std::uint32_t>(place);
}
