// Small flattened device trees for the tests of the start-up stage's tree reading, built with
// libfdt's sequential-write functions:
//
//     const bytes tree = build_tree(root({address_cells(1)}, {{"chosen", {...}, {}}}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvo::test {

using bytes = std::vector<std::uint8_t>;

struct property {
  std::string name;
  bytes value;
};

struct node {
  std::string name;
  std::vector<property> properties;
  std::vector<node> children;
};

// Big-endian cells, one per value.
bytes cells(std::initializer_list<std::uint32_t> values);

// A NUL-terminated string value.
bytes text(const std::string& value);

// The root node with these properties and children.
node root(std::vector<property> properties, std::vector<node> children);

// The flattened tree of `root` (whose name is ignored: the root is always ""), exactly its
// total size long.
bytes build_tree(node root);

// Header fields, as byte offsets of the flattened tree.
constexpr std::size_t header_total_size = 4;
constexpr std::size_t header_version = 20;
constexpr std::size_t header_last_compatible_version = 24;

// Stores a big-endian word at `offset` of the tree.
void store_word(bytes& tree, std::size_t offset, std::uint32_t value);

}  // namespace kelvo::test
