// choose_move_place with the boot loader's tree where boot loaders put it. The tree (and, for
// the RAM disk, nothing: only the tree's "/chosen" names it) is mapped at the very address a
// case gives, in the low 2 GiB of this process, so that the function sees the same numbers as
// on the board: QEMU's 32 MiB virt board has the kernel end at 0x40ea0594 and the tree at
// 0x41000000, inside a copy of this image placed right above the kernel.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "startup/image_layout.h"
#include "startup/move_place.hpp"
#include "tree_builder.hpp"

namespace {

using namespace kelvo::test;

constexpr std::uint32_t MiB = 1u << 20;

// QEMU's virt board with 32 MiB: the test kernel's end, where the tree goes, and how much an
// image like this one occupies when it moves (from its copied block to its heap's end).
constexpr std::uint32_t kernel_end = 0x40ea0594;
constexpr std::uint32_t above_kernel = 0x40ea0e00;  // (kernel_end + 0x900) & ~0xff
constexpr std::uint32_t tree_at = 0x41000000;
constexpr std::uint32_t qemu_tree_size = 0x100000;
constexpr std::uint32_t span = 0x328578;

static_assert(above_kernel == ((kernel_end + move_headroom) & ~(move_alignment - 1)));

// A "/chosen" address property of one cell or two.
property address(const char* name, std::uint64_t value, bool two_cells = false) {
  return {name, two_cells ? cells({static_cast<std::uint32_t>(value >> 32),
                                   static_cast<std::uint32_t>(value)})
                          : cells({static_cast<std::uint32_t>(value)})};
}

node chosen(std::vector<property> properties) { return {"chosen", std::move(properties), {}}; }

node ram_disk(std::uint64_t start, std::uint64_t end, bool two_cells = false) {
  return chosen({address("linux,initrd-start", start, two_cells),
                 address("linux,initrd-end", end, two_cells)});
}

// Memory mapped at a fixed address for one case, holding `contents` at `at`; the whole
// mapping reads as zero elsewhere.
class fixed_memory {
 public:
  fixed_memory(std::uint32_t at, const bytes& contents) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    base_ = at & ~(page - 1);
    length_ = ((at + contents.size() + page - 1) & ~(page - 1)) - base_;
    void* mapped = mmap(reinterpret_cast<void*>(base_), length_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != reinterpret_cast<void*>(base_)) {
      ADD_FAILURE() << "cannot map memory at " << std::hex << base_;
      if (mapped != MAP_FAILED) munmap(mapped, length_);
      length_ = 0;
      return;
    }
    std::memcpy(reinterpret_cast<void*>(at), contents.data(), contents.size());
  }
  ~fixed_memory() {
    if (length_ != 0) munmap(reinterpret_cast<void*>(base_), length_);
  }
  fixed_memory(const fixed_memory&) = delete;
  fixed_memory& operator=(const fixed_memory&) = delete;
  bool mapped() const { return length_ != 0; }

 private:
  std::uintptr_t base_ = 0;
  std::size_t length_ = 0;
};

// The tree of `root`, its header saying it is `total_size` bytes long (QEMU's trees have room
// after their blocks); what lies beyond its blocks reads as zero.
bytes tree_of(node tree_root, std::uint32_t total_size) {
  bytes tree = build_tree(std::move(tree_root));
  EXPECT_LE(tree.size(), total_size);
  store_word(tree, header_total_size, total_size);
  return tree;
}

std::uint32_t place_with(std::uint32_t at, const bytes& tree, std::uint32_t end = kernel_end,
                         std::uint32_t copy_span = span) {
  fixed_memory memory(at, tree);
  if (!memory.mapped()) return 0;
  return choose_move_place(end, copy_span, reinterpret_cast<const void*>(std::uintptr_t{at}));
}

constexpr std::uint32_t above(std::uint32_t end) {
  return (end + move_headroom) & ~(move_alignment - 1);
}

struct place_case {
  const char* what;
  std::uint32_t tree_at;
  std::uint32_t tree_size;
  node tree;
  std::uint32_t expected;
};

std::vector<place_case> place_cases() {
  const std::uint32_t copy_end = above_kernel + span;
  const std::uint32_t small = 0x1000;
  return {
      {"QEMU's 32 MiB virt board: the tree inside the copy", tree_at, qemu_tree_size, root({}, {}),
       above(tree_at + qemu_tree_size)},
      {"the tree far above the copy: no change", 0x48000000, qemu_tree_size, root({}, {}),
       above_kernel},
      {"the tree below the kernel's end", 0x40000000, small, root({}, {}), above_kernel},
      {"the tree ending exactly where the copy starts", above_kernel - small, small, root({}, {}),
       above_kernel},
      {"the tree ending one byte into the copy", above_kernel - small + 4, small, root({}, {}),
       above(above_kernel + 4)},
      {"the tree starting exactly at the copy's end", copy_end, small, root({}, {}), above_kernel},
      {"the tree's last bytes the copy's last bytes", copy_end - small, small, root({}, {}),
       above(copy_end)},
      // QEMU's -initrd: the RAM disk at RAM + 16 MiB, the tree right after it.
      {"RAM disk and tree both in the way", 0x41019000, qemu_tree_size,
       root({}, {ram_disk(0x41000000, 0x410186a0)}), above(0x41019000 + qemu_tree_size)},
      {"the RAM disk alone in the way", 0x48000000, small,
       root({}, {ram_disk(0x40f00000, 0x40f40000)}), above(0x40f40000)},
      {"above the tree, the RAM disk: above both", tree_at, small,
       root({}, {ram_disk(0x41002000, 0x41300000)}), above(0x41300000)},
      {"the RAM disk given in two cells", 0x48000000, small,
       root({}, {ram_disk(0x40f00000, 0x40f40000, true)}), above(0x40f40000)},
      {"a RAM disk that ends before it starts is no RAM disk", 0x48000000, small,
       root({}, {ram_disk(0x40f40000, 0x40f00000)}), above_kernel},
      {"a RAM disk with only its start", 0x48000000, small,
       root({}, {chosen({address("linux,initrd-start", 0x40f00000)})}), above_kernel},
      {"a RAM disk whose values are neither one cell nor two", 0x48000000, small,
       root({}, {chosen({{"linux,initrd-start", cells({0, 0, 0x40f00000})},
                         {"linux,initrd-end", cells({0, 0, 0x40f40000})}})}),
       above_kernel},
      // Where the copy would not fit below 4 GiB above what is in the way, it goes where it
      // would go without a tree.
      {"a tree whose size reaches past 4 GiB", tree_at, 0xfff00000, root({}, {}), above_kernel},
      {"a RAM disk ending past 4 GiB", 0x48000000, small,
       root({}, {ram_disk(0x40f00000, 0x100000000ull, true)}), above_kernel},
      {"a copy that would end past 4 GiB above the RAM disk", 0x48000000, small,
       root({}, {ram_disk(0x40f00000, 0xffe00000)}), above_kernel},
  };
}

TEST(ChooseMovePlace, AboveWhatIsInTheWay) {
  for (const auto& c : place_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(place_with(c.tree_at, tree_of(c.tree, c.tree_size)), c.expected);
  }
}

TEST(ChooseMovePlace, NoTreeKeepsThePlaceAboveTheKernel) {
  EXPECT_EQ(choose_move_place(kernel_end, span, nullptr), above_kernel);
  // A tagged list where the tree would be (ATAG_CORE at its second word).
  const bytes tagged_list = cells({5, 0x54410001, 0, 0, 0});
  EXPECT_EQ(place_with(tree_at, tagged_list), above_kernel);
}

// libfdt does not read a tree whose header it does not accept, or that is not 8-byte aligned:
// its RAM disk is then unknown, but its own bytes still count, by the size its header gives.
TEST(ChooseMovePlace, TreeThatLibfdtRefusesStillCountsByItsSize) {
  bytes broken = tree_of(root({}, {ram_disk(0x40f00000, 0x40f40000)}), qemu_tree_size);
  store_word(broken, header_last_compatible_version, 0xff);
  EXPECT_EQ(place_with(tree_at, broken), above(tree_at + qemu_tree_size));
  EXPECT_EQ(place_with(0x48000000, broken), above_kernel);

  const bytes unaligned = tree_of(root({}, {ram_disk(0x40f00000, 0x40f40000)}), 0x2000);
  EXPECT_EQ(place_with(tree_at + 4, unaligned), above(tree_at + 4 + 0x2000));
}

// Every place keeps the self-move's own rules: a multiple of the alignment, at least
// headroom - alignment + 1 above the kernel's end (the copy's overlap test then passes), and
// clear of everything in the way.
TEST(ChooseMovePlace, PlacesKeepTheMovesRules) {
  for (std::uint32_t end = tree_at - 0x1000; end < tree_at + 0x1000; end += 0x7c) {
    for (const std::uint32_t size : {0x80u, 0x1000u, 0x123458u}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << "kernel end " << end << ", tree size " << size);
      const std::uint32_t place = place_with(tree_at, tree_of(root({}, {}), size), end, 0x10000);
      EXPECT_EQ(place % move_alignment, 0u);
      EXPECT_GT(place, end + move_headroom - move_alignment);
      EXPECT_TRUE(place >= tree_at + size || place + 0x10000 <= tree_at);
    }
  }
}

}  // namespace
