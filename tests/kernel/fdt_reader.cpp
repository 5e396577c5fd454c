#include "fdt_reader.hpp"

namespace {

enum class token_kind : std::uint32_t {
  begin_node = 1,
  end_node = 2,
  property = 3,
  nop = 4,
  end = 9,
};

struct token {
  token_kind kind;
  const char* name;  // node name, or property name from the strings block
  std::size_t name_length;
  const std::uint8_t* value;  // property only
  std::uint32_t length;
};

constexpr std::uint32_t header_size = 40;
// Far above any tree QEMU or a firmware hands over; a larger size is taken as a broken header
// rather than as a licence to read that much memory.
constexpr std::uint32_t largest_tree = 16u << 20;

// Length of the NUL-terminated text at offset in a block of block_size bytes; false when the
// block ends before the NUL.
bool text_length(const std::uint8_t* block, std::uint32_t block_size, std::uint32_t offset,
                 std::size_t& length) {
  for (std::uint32_t i = offset; i < block_size; ++i) {
    if (block[i] == 0) {
      length = i - offset;
      return true;
    }
  }
  return false;
}

// Reads the token at offset in the structure block and moves offset past it. False at the end
// token and for anything malformed: the walk stops there in both cases.
bool next_token(const fdt_tree& tree, std::uint32_t& offset, token& out) {
  const std::uint8_t* block = tree.base + tree.struct_offset;
  const std::uint32_t size = tree.struct_size;
  if (offset > size || size - offset < 4) {
    return false;
  }
  out.kind = static_cast<token_kind>(read_be32(block + offset));
  offset += 4;
  switch (out.kind) {
    case token_kind::begin_node: {
      if (!text_length(block, size, offset, out.name_length)) {
        return false;
      }
      out.name = reinterpret_cast<const char*>(block + offset);
      offset += static_cast<std::uint32_t>((out.name_length + 1 + 3) & ~std::size_t{3});
      return true;
    }
    case token_kind::end_node:
    case token_kind::nop: return true;
    case token_kind::property: {
      if (size - offset < 8) {
        return false;
      }
      out.length = read_be32(block + offset);
      const std::uint32_t name_offset = read_be32(block + offset + 4);
      offset += 8;
      if (out.length > size - offset) {
        return false;
      }
      out.value = block + offset;
      offset += (out.length + 3) & ~std::uint32_t{3};
      const std::uint8_t* strings = tree.base + tree.strings_offset;
      if (!text_length(strings, tree.strings_size, name_offset, out.name_length)) {
        return false;
      }
      out.name = reinterpret_cast<const char*>(strings + name_offset);
      return true;
    }
    case token_kind::end:
    default: return false;
  }
}

bool same_text(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  if (a_length != b_length) {
    return false;
  }
  for (std::size_t i = 0; i < a_length; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// The path component number index (0 = the first below the root), or false past the last.
bool path_component(const char* path, int index, const char*& start, std::size_t& length) {
  const char* p = path;
  for (int i = 0;; ++i) {
    while (*p == '/') {
      ++p;
    }
    if (*p == '\0') {
      return false;
    }
    const char* end = p;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    if (i == index) {
      start = p;
      length = static_cast<std::size_t>(end - p);
      return true;
    }
    p = end;
  }
}

int path_depth(const char* path) {
  int count = 0;
  const char* start;
  std::size_t length;
  while (path_component(path, count, start, length)) {
    ++count;
  }
  return count;
}

// Whether a string-list property (NUL-separated texts) holds text whole.
bool list_holds(const token& property, const char* text, std::size_t length) {
  const char* item = reinterpret_cast<const char*>(property.value);
  const char* end = item + property.length;
  while (item < end) {
    std::size_t item_length = 0;
    while (item + item_length < end && item[item_length] != '\0') {
      ++item_length;
    }
    if (same_text(item, item_length, text, length)) {
      return true;
    }
    item += item_length + 1;
  }
  return false;
}

bool is_memory_type(const token& property) {
  constexpr char memory[] = "memory";
  return property.length == sizeof memory &&
         same_text(reinterpret_cast<const char*>(property.value), sizeof memory, memory,
                   sizeof memory);
}

}  // namespace

std::uint32_t read_be32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

fdt_open_result fdt_open(std::uintptr_t address, fdt_tree& tree) {
  if (address == 0 || (address & 3) != 0) {
    return fdt_open_result::not_a_tree;
  }
  const auto* base = reinterpret_cast<const std::uint8_t*>(address);
  if (read_be32(base) != fdt_magic) {
    return fdt_open_result::not_a_tree;
  }
  const std::uint32_t total = read_be32(base + 4);
  if (total < header_size || total > largest_tree) {
    return fdt_open_result::invalid;
  }
  const std::uint32_t struct_offset = read_be32(base + 8);
  const std::uint32_t strings_offset = read_be32(base + 12);
  const std::uint32_t version = read_be32(base + 20);
  const std::uint32_t strings_size = read_be32(base + 32);
  // Trees before version 17 do not give the structure block's size: it runs to the end.
  const std::uint32_t struct_size = version >= 17 ? read_be32(base + 36) : total - struct_offset;
  if (version < 16 || struct_offset > total || struct_size > total - struct_offset ||
      strings_offset > total || strings_size > total - strings_offset) {
    return fdt_open_result::invalid;
  }
  tree = {base, total, struct_offset, struct_size, strings_offset, strings_size};
  return fdt_open_result::valid;
}

fdt_property fdt_find_property(const fdt_tree& tree, const char* path, const char* name) {
  const int wanted_depth = path_depth(path) + 1;  // the root node is depth 1
  const std::size_t name_length = text_length(name);
  int depth = 0;
  int matched = 0;  // depth of the deepest open node that lies on the path
  std::uint32_t offset = 0;
  token t;
  while (next_token(tree, offset, t)) {
    if (t.kind == token_kind::begin_node) {
      ++depth;
      const char* component;
      std::size_t component_length;
      if (depth == 1) {
        matched = 1;
      } else if (matched == depth - 1 &&
                 path_component(path, depth - 2, component, component_length) &&
                 same_text(t.name, t.name_length, component, component_length)) {
        matched = depth;
      }
    } else if (t.kind == token_kind::end_node) {
      if (matched == depth) {
        --matched;
      }
      if (--depth <= 0) {
        break;
      }
    } else if (t.kind == token_kind::property && depth == wanted_depth && matched == depth &&
               same_text(t.name, t.name_length, name, name_length)) {
      return {true, t.value, t.length};
    }
  }
  return {false, nullptr, 0};
}

std::uint32_t fdt_root_cells(const fdt_tree& tree, const char* name) {
  const fdt_property cells = fdt_find_property(tree, "/", name);
  return (cells.found && cells.length >= 4) ? read_be32(cells.value) : 1;
}

std::uint64_t fdt_read_cells(const std::uint8_t* cells, std::uint32_t count) {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    value = (value << 32) | read_be32(cells + 4 * i);
  }
  return value;
}

fdt_property fdt_find_compatible_property(const fdt_tree& tree, const char* compatible,
                                          const char* name) {
  const std::size_t compatible_length = text_length(compatible);
  const std::size_t name_length = text_length(name);
  // As for memory nodes: a node's properties all come before its children.
  bool is_compatible = false;
  fdt_property wanted{false, nullptr, 0};
  std::uint32_t offset = 0;
  token t;
  for (bool more = true; more;) {
    more = next_token(tree, offset, t);
    const bool node_complete =
        !more || t.kind == token_kind::begin_node || t.kind == token_kind::end_node;
    if (node_complete) {
      if (is_compatible && wanted.found) {
        return wanted;
      }
      is_compatible = false;
      wanted = {false, nullptr, 0};
    } else if (t.kind == token_kind::property) {
      if (same_text(t.name, t.name_length, "compatible", 10)) {
        is_compatible = list_holds(t, compatible, compatible_length);
      }
      if (same_text(t.name, t.name_length, name, name_length)) {
        wanted = {true, t.value, t.length};
      }
    }
  }
  return {false, nullptr, 0};
}

fdt_memory_region fdt_first_memory_region(const fdt_tree& tree) {
  const std::uint32_t address_cells = fdt_root_cells(tree, "#address-cells");
  const std::uint32_t size_cells = fdt_root_cells(tree, "#size-cells");
  if (address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2) {
    return {false, 0, 0};
  }
  const std::uint32_t pair_bytes = 4 * (address_cells + size_cells);

  // A node's properties come before its children, so a node is complete at the next node
  // token; its memory type and "reg" are judged then.
  bool is_memory = false;
  const std::uint8_t* reg = nullptr;
  std::uint32_t reg_length = 0;
  std::uint32_t offset = 0;
  token t;
  for (bool more = true; more;) {
    more = next_token(tree, offset, t);
    const bool node_complete =
        !more || t.kind == token_kind::begin_node || t.kind == token_kind::end_node;
    if (node_complete) {
      if (is_memory && reg != nullptr && reg_length >= pair_bytes) {
        return {true, fdt_read_cells(reg, address_cells),
                fdt_read_cells(reg + 4 * address_cells, size_cells)};
      }
      is_memory = false;
      reg = nullptr;
    } else if (t.kind == token_kind::property) {
      if (same_text(t.name, t.name_length, "device_type", 11)) {
        is_memory = is_memory_type(t);
      } else if (same_text(t.name, t.name_length, "reg", 3)) {
        reg = t.value;
        reg_length = t.length;
      }
    }
  }
  return {false, 0, 0};
}
