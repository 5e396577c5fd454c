// The RAM-start check. See ram_start.hpp for why it may touch no global: every name below is
// a function of the arguments, and the only constants are the property texts, which the
// compiler reaches relative to the code.
#include "startup/ram_start.hpp"

#include <cstddef>
#include <cstdint>

#include <libfdt.h>

namespace {

constexpr std::uint32_t no_candidate = 0xFFFFFFFF;
constexpr std::uint32_t max_cells = 2;
constexpr std::uint32_t cell_bytes = 4;
constexpr unsigned ram_start_alignment_shift = 21;  // 2 MiB

struct cell_counts {
  std::uint32_t address;
  std::uint32_t size;
  std::uint32_t pair() const { return address + size; }
};

struct address_range {
  std::uint32_t base;
  std::uint64_t end;
  bool valid;  // a pair with size 0, or whose base lies above 4 GiB, gives no range
};

// The pair at `cells`, which holds counts.pair() cells of the property's value.
address_range read_pair(const fdt32_t* cells, cell_counts counts) {
  const std::uint64_t size =
      counts.size == 0 ? 0 : read_cells_value(cells + counts.address, counts.size);
  if (size == 0) {
    return {0, 0, false};
  }
  if (counts.address == 2 && fdt32_ld(&cells[0]) != 0) {
    return {0, 0, false};
  }
  const std::uint32_t base = counts.address == 0 ? 0 : fdt32_ld(&cells[counts.address - 1]);
  return {base, static_cast<std::uint64_t>(base) + size, true};
}

std::uint32_t round_up_to_alignment(std::uint32_t address) {
  // 0 stays 0, and an address above the last aligned one wraps to 0, in 32 bits.
  return (((address - 1) >> ram_start_alignment_shift) + 1) << ram_start_alignment_shift;
}

bool is_memory_node(const void* tree, int node) {
  const auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
  return type != nullptr && strcmp(type, "memory") == 0;
}

}  // namespace

std::uint32_t tree_header_word(const void* tree, std::uint32_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(tree) + offset;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

bool has_device_tree_magic(const void* tree) {
  return tree != nullptr && tree_header_word(tree, 0) == FDT_MAGIC;
}

std::uint32_t root_cells_property(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) {
    return 1;
  }
  int length = 0;
  const auto* value = static_cast<const fdt32_t*>(fdt_getprop(tree, root, name, &length));
  if (value == nullptr || length < static_cast<int>(cell_bytes)) {
    return 1;
  }
  return fdt32_ld(value);
}

std::uint64_t read_cells_value(const fdt32_t* cells, std::uint32_t count) {
  if (count == 2) {
    return (static_cast<std::uint64_t>(fdt32_ld(&cells[0])) << 32) | fdt32_ld(&cells[1]);
  }
  return fdt32_ld(&cells[0]);
}

extern "C" std::uint32_t find_ram_start(std::uint32_t guess, const void* tree) {
  if (!has_device_tree_magic(tree)) {
    return guess;
  }
  const cell_counts counts{root_cells_property(tree, "#address-cells"),
                           root_cells_property(tree, "#size-cells")};
  if (counts.address > max_cells || counts.size > max_cells) {
    return guess;
  }

  // Only the first pair of the usable range counts.
  address_range usable{0, 0, false};
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen >= 0) {
    int length = 0;
    const auto* value = static_cast<const fdt32_t*>(
        fdt_getprop(tree, chosen, "kelvo,usable-memory-range", &length));
    if (value != nullptr && length >= static_cast<int>(cell_bytes * counts.pair())) {
      usable = read_pair(value, counts);
      if (!usable.valid) {
        return guess;
      }
    }
  }

  std::uint32_t minimum = no_candidate;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
       node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) {
      continue;
    }
    int length = 0;
    const void* property = fdt_getprop(tree, node, "kelvo,usable-memory", &length);
    if (property == nullptr) {
      property = fdt_getprop(tree, node, "reg", &length);
    }
    if (property == nullptr || counts.pair() == 0) {
      continue;
    }
    const auto* cells = static_cast<const fdt32_t*>(property);
    // A trailing partial pair is ignored, and so is a value shorter than one pair.
    for (auto words = static_cast<std::uint32_t>(length) / cell_bytes; words >= counts.pair();
         words -= counts.pair(), cells += counts.pair()) {
      const address_range region = read_pair(cells, counts);
      if (!region.valid) {
        continue;
      }
      if (usable.valid) {
        const std::uint32_t start = region.base > usable.base ? region.base : usable.base;
        const std::uint64_t stop = region.end < usable.end ? region.end : usable.end;
        if (start < stop && start < minimum) {
          minimum = start;
        }
      } else if (region.base <= guess && guess < region.end) {
        return guess;
      } else if (region.base < minimum) {
        minimum = region.base;
      }
    }
  }

  if (minimum == no_candidate) {
    return guess;
  }
  return round_up_to_alignment(minimum);
}
