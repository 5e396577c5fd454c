/*
 * Serialises a nested node description into a flattened tree through libfdt's sequential writer,
 * whose calls must keep their order: create, reserve map, nodes depth first, finish.
 */
#include "tree_builder.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <libfdt.h>

namespace kelvo::test {
namespace {

// ASSERT_GE leaves only this function, so after a failure the caller still runs its next step.
void check(int result, const char* what) {
  ASSERT_GE(result, 0) << what << ": " << fdt_strerror(result);
}

void write_node(void* fdt, const node& n) {
  check(fdt_begin_node(fdt, n.name.c_str()), "begin node");
  // The flattened format puts a node's properties ahead of its subnodes, so this loop comes first.
  for (const auto& p : n.properties) {
    check(fdt_property(fdt, p.name.c_str(), p.value.data(), static_cast<int>(p.value.size())),
          "property");
  }
  for (const auto& child : n.children) {
    write_node(fdt, child);
  }
  check(fdt_end_node(fdt), "end node");
}

}  // namespace

bytes cells(std::initializer_list<std::uint32_t> values) {
  bytes out;
  for (std::uint32_t v : values) {
    // Top byte first: 0x12345678 becomes 12 34 56 78.
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  return out;
}

bytes text(const std::string& value) {
  return bytes(value.c_str(), value.c_str() + value.size() + 1);
}

node root(std::vector<property> properties, std::vector<node> children) {
  return {"", std::move(properties), std::move(children)};
}

bytes build_tree(node root) {
  bytes buffer(64 * 1024);
  check(fdt_create(buffer.data(), static_cast<int>(buffer.size())), "create");
  check(fdt_finish_reservemap(buffer.data()), "reserve map");
  root.name = "";
  write_node(buffer.data(), root);
  check(fdt_finish(buffer.data()), "finish");
  // The header holds the final size only after fdt_finish.
  buffer.resize(fdt_totalsize(buffer.data()));
  return buffer;
}

void store_word(bytes& tree, std::size_t offset, std::uint32_t value) {
  const bytes word = cells({value});
  // Nothing checks the range: offset + 4 must not exceed the tree's size.
  std::memcpy(tree.data() + offset, word.data(), word.size());
}

}  // namespace kelvo::test
