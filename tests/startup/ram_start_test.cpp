// find_ram_start over device trees built here with libfdt's sequential-write functions. Each
// tree is copied into a heap block of exactly its total size, so AddressSanitizer reports a
// read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libfdt.h>

#include "startup/ram_start.hpp"
#include "tree_builder.hpp"

namespace {

using namespace kelvo::test;

// Unsigned, so products up to 4095 * MiB stay exact: 2560 * MiB is 0xA0000000, which a signed
// 32-bit int could not hold. 4096 * MiB would wrap to 0, which is why the sizes of 4 GiB and more
// below are written as two cells.
constexpr std::uint32_t MiB = 1u << 20;

// Takes its argument by value, so the caller's bytes stay as they were. A one-pair reg of 8 bytes
// becomes 9 bytes long, a length that is a multiple of neither a pair nor a cell.
bytes with_extra_byte(bytes value) {
  value.push_back(0x40);
  return value;
}

// Writes the count as a single well-formed cell. Cases that need a wrong length, such as two or
// three bytes, spell out the property's bytes instead.
property address_cells(std::uint32_t count) { return {"#address-cells", cells({count})}; }
property size_cells(std::uint32_t count) { return {"#size-cells", cells({count})}; }
property memory_type() { return {"device_type", text("memory")}; }
// The values are a flat run of cells; only the root's cell counts group them into pairs. With two
// address cells and one size cell, {0, 0xA0000000, 16 * MiB} is one pair, while with the default
// counts the same run is one pair and a leftover cell.
property reg(std::initializer_list<std::uint32_t> values) { return {"reg", cells(values)}; }
// Laid out like reg and grouped by the same root counts. Where a node has both, the cases expect
// this one to decide, even when it is too short to hold a pair.
property usable_memory(std::initializer_list<std::uint32_t> values) {
  return {"kelvo,usable-memory", cells(values)};
}

// The unit only goes into the node's name and need not match the base in the pairs. What makes the
// node count as memory is its device_type: a "memory@50000000" without one is expected to be
// passed over.
node memory(const std::string& unit, std::initializer_list<std::uint32_t> pairs) {
  return {"memory@" + unit, {memory_type(), reg(pairs)}, {}};
}

// The initializer list must hold as many cells as the root's counts ask for, so it may be longer
// than two: {1, 0x90000000, MiB} is one pair with base 0x190000000 when addresses take two cells.
node chosen_range(std::initializer_list<std::uint32_t> pair) {
  return {"chosen", {{"kelvo,usable-memory-range", cells(pair)}}, {}};
}

struct ram_case {
  const char* name;
  node tree;
  std::uint32_t guess;
  // A value equal to the guess can stand for two outcomes: a region holds the guess, or nothing in
  // the tree counted. 0 is an ordinary result too, for RAM that starts at address 0, and not a
  // sign of failure.
  std::uint32_t expected;
};

// Already a multiple of 2 MiB, so it cannot show whether a guess gets rounded; the case about that
// brings its own, 0x40123456.
const std::uint32_t guess = 0x40000000;

// Cell counts stand on the root and hold for memory nodes at any depth. Counts above 2 are
// expected to give the guess; 0xFFFFFFFF is the sharp one, since adding one size cell to it gives
// 0 in 32 bits. With both counts 0 a pair has no length at all, so stepping through reg pair by
// pair would never advance.
std::vector<ram_case> ram_cases() {
  // Some numbers traced. Rounding: 2305 MiB is odd, so it goes up to 2306 MiB; 0xFFF00000 +
  // 0x1FFFFF passes 4 GiB, and masking the low 32 bits leaves 0. 64-bit ends: base 0x80000000 with
  // size 0x100000000 ends at 0x180000000 and so holds 0xF0000000, while a 32-bit end would equal
  // the base and leave the region empty. Likewise the range 0xF0000000 + 0x20000000 ends at
  // 0x110000000, not at 0x10000000, and so still overlaps the region at 0xF8000000.
  return {
      // Cell counts.
      {"no cell counts: both taken as 1", root({}, {memory("80000000", {0x80000000, 64 * MiB})}),
       guess, 0x80000000},
      {"address cells 3",
       root({address_cells(3), size_cells(1)}, {memory("0", {0, 0, 0x80000000, MiB})}), guess,
       guess},
      {"size cells 3",
       root({address_cells(1), size_cells(3)}, {memory("0", {0x80000000, 0, 0, MiB})}), guess,
       guess},
      {"address cells all ones",
       root({address_cells(0xFFFFFFFF)}, {memory("0", {0x80000000, MiB})}), guess, guess},
      {"address cells shorter than a cell: taken as 1",
       root({{"#address-cells", {0, 2}}, size_cells(1)}, {memory("80000000", {0x80000000, MiB})}),
       guess, 0x80000000},
      {"two and two cells",
       root({address_cells(2), size_cells(2)}, {memory("80000000", {0, 0x80000000, 0, MiB})}),
       guess, 0x80000000},
      {"64-bit size: end computed beyond 4 GiB, guess inside",
       root({address_cells(2), size_cells(2)}, {memory("80000000", {0, 0x80000000, 1, 0})}),
       0xF0000000, 0xF0000000},
      {"two address cells, one size cell",
       root({address_cells(2), size_cells(1)}, {memory("a0000000", {0, 0xA0000000, 16 * MiB})}),
       guess, 0xA0000000},
      // Zero cell counts: a missing address cell reads as base 0, a missing size cell as size 0.
      {"address cells 0: every pair has base 0",
       root({address_cells(0), size_cells(1)}, {memory("0", {16 * MiB})}), guess, 0},
      {"address cells 0: guess inside [0, size)",
       root({address_cells(0), size_cells(1)}, {memory("0", {0x80000000})}), guess, guess},
      {"size cells 0: no region counts",
       root({address_cells(1), size_cells(0)}, {memory("80000000", {0x80000000})}), guess, guess},
      {"size cells 0: the range has size 0",
       root({address_cells(1), size_cells(0)},
            {chosen_range({0x80000000}), memory("80000000", {0x80000000})}),
       guess, guess},
      {"both cell counts 0",
       root({address_cells(0), size_cells(0)}, {memory("0", {0x80000000, MiB})}), guess, guess},

      // Without a usable range.
      {"guess inside a region: the guess, unrounded",
       root({},
            {memory("10000000", {0x10000000, MiB}), memory("40000000", {0x40000000, 256 * MiB})}),
       0x40123456, 0x40123456},
      {"guess in no region: the lowest base, rounded up to 2 MiB",
       root({}, {memory("a0000000", {2560 * MiB, MiB}), memory("90100000", {2305 * MiB, MiB})}),
       guess, 2306 * MiB},
      {"a region at 0 lies lowest",
       root({}, {memory("80000000", {0x80000000, MiB}), memory("0", {0, MiB})}), guess, 0},
      {"the first region holding the guess wins, even after lower ones",
       root({}, {memory("0", {0, MiB}), memory("40000000", {0x40000000, MiB}),
                 memory("1", {0x100000, MiB})}),
       guess, guess},
      {"guess at a region's end is outside it",
       root({}, {memory("3f000000", {0x3F000000, 16 * MiB})}), guess, 0x3F000000},
      {"a later pair of one reg holds the guess",
       root({}, {memory("0", {0x80000000, MiB, 0x40000000, MiB})}), guess, guess},
      {"a minimum above the last 2 MiB boundary wraps to 0",
       root({}, {memory("fff00000", {0xFFF00000, MiB})}), guess, 0},
      {"a region of size 0 is ignored",
       root({}, {memory("0", {0, 0}), memory("80000000", {0x80000000, MiB})}), guess, 0x80000000},
      {"a region above 4 GiB is ignored",
       root({address_cells(2), size_cells(1)},
            {memory("100000000", {1, 0, MiB}), memory("80000000", {0, 0x80000000, MiB})}),
       guess, 0x80000000},
      {"only regions above 4 GiB: guess",
       root({address_cells(2), size_cells(1)}, {memory("100000000", {1, 0, MiB})}), guess, guess},
      {"usable-memory is read instead of reg",
       root({}, {{"memory@0",
                  {memory_type(), reg({0x40000000, MiB}), usable_memory({0x90000000, MiB})},
                  {}}}),
       guess, 0x90000000},
      {"a short usable-memory skips the node, its reg is not read",
       root({}, {{"memory@0",
                  {memory_type(), {"kelvo,usable-memory", {0, 0, 0}}, reg({0x40000000, MiB})},
                  {}},
                 memory("90000000", {0x90000000, MiB})}),
       guess, 0x90000000},
      {"reg shorter than one pair: node ignored",
       root({}, {{"memory@0", {memory_type(), {"reg", cells({0x40000000})}}, {}},
                 memory("90000000", {0x90000000, MiB})}),
       guess, 0x90000000},
      {"reg of one and a half pairs: the first pair alone",
       root({}, {{"memory@0", {memory_type(), {"reg", cells({0x90000000, MiB, 0x40000000})}}, {}}}),
       guess, 0x90000000},
      {"reg with a byte beyond a whole pair",
       root(
           {},
           {{"memory@0", {memory_type(), {"reg", with_extra_byte(cells({0x90000000, MiB}))}}, {}}}),
       guess, 0x90000000},
      {"memory type on a nested node",
       root({}, {{"soc", {}, {{"bus", {}, {memory("90000000", {0x90000000, MiB})}}}}}), guess,
       0x90000000},
      {"device_type other than exactly memory",
       root({}, {{"a", {{"device_type", text("memoryx")}, reg({0x10000000, MiB})}, {}},
                 {"b", {{"device_type", text("Memory")}, reg({0x20000000, MiB})}, {}},
                 {"c", {{"device_type", text("memor")}, reg({0x30000000, MiB})}, {}},
                 {"memory@50000000", {reg({0x50000000, MiB})}, {}},
                 memory("90000000", {0x90000000, MiB})}),
       guess, 0x90000000},
      {"no memory node at all", root({}, {{"cpus", {}, {}}}), guess, guess},
      {"device_type memory on the root", root({memory_type(), reg({0x90000000, MiB})}, {}), guess,
       0x90000000},

      // With a usable range: the lowest start of RAM inside it; the guess is never compared.
      {"range inside a larger region",
       root({},
            {chosen_range({2304 * MiB, 256 * MiB}), memory("80000000", {2048 * MiB, 512 * MiB})}),
       guess, 2304 * MiB},
      {"range not overlapping the only region",
       root({},
            {chosen_range({2304 * MiB, 256 * MiB}), memory("80000000", {2048 * MiB, 256 * MiB})}),
       guess, guess},
      {"region starting inside the range, rounded up",
       root({},
            {chosen_range({2304 * MiB, 256 * MiB}), memory("96100000", {2401 * MiB, 16 * MiB})}),
       guess, 2402 * MiB},
      {"guess inside a region is not taken with a range",
       root({},
            {chosen_range({0x90000000, 256 * MiB}), memory("40000000", {0x40000000, 0x60000000})}),
       guess, 0x90000000},
      {"lowest overlap of several regions",
       root({}, {chosen_range({0x88000000, 0x10000000}), memory("8c000000", {0x8C000000, MiB}),
                 memory("80000000", {0x80000000, 0x09000000})}),
       guess, 0x88000000},
      {"range of size 0: guess without a walk",
       root({}, {chosen_range({0x90000000, 0}), memory("90000000", {0x90000000, MiB})}), guess,
       guess},
      {"range above 4 GiB: guess",
       root({address_cells(2), size_cells(1)},
            {chosen_range({1, 0x90000000, MiB}), memory("90000000", {0, 0x90000000, MiB})}),
       guess, guess},
      {"range end computed in 64 bits",
       root({address_cells(1), size_cells(2)}, {chosen_range({0xF0000000, 0, 0x20000000}),
                                                memory("f8000000", {0xF8000000, 0, 0x08000000})}),
       guess, 0xF8000000},
      {"only the range's first pair counts",
       root({}, {chosen_range({0x90000000, MiB, 0x80000000, 256 * MiB}),
                 memory("80000000", {0x80000000, 256 * MiB})}),
       guess, guess},
      {"a short range property means no range",
       root({}, {{"chosen", {{"kelvo,usable-memory-range", cells({0x90000000})}}, {}},
                 memory("40000000", {0x40000000, MiB})}),
       guess, guess},
      {"chosen without the range",
       root({},
            {{"chosen", {{"bootargs", text("quiet")}}, {}}, memory("80000000", {0x80000000, MiB})}),
       guess, 0x80000000},
  };
}

TEST(FindRamStart, DeviceTreeCases) {
  for (const auto& c : ram_cases()) {
    // Kept in a local so that the block outlives the call, which gets a bare pointer and no
    // length: the size can only come from the tree's own header.
    const bytes tree = build_tree(c.tree);
    EXPECT_EQ(find_ram_start(c.guess, tree.data()), c.expected) << c.name;
  }
}

TEST(FindRamStart, NoDeviceTreeKeepsTheGuess) {
  EXPECT_EQ(find_ram_start(guess, nullptr), guess);
  // A tagged list as a boot loader hands it over: a core tag (5 words, tag 0x54410001).
  const std::uint32_t tagged_list[] = {5, 0x54410001, 0, 4096, 0, 0, 0};
  // The first word is 5 and not the device tree magic, so the rest must not be taken for a header.
  // The array has 28 bytes, fewer than a full 40-byte tree header, and nothing behind them may be
  // read.
  EXPECT_EQ(find_ram_start(guess, tagged_list), guess);
}

TEST(FindRamStart, MalformedHeadersKeepTheGuess) {
  const bytes good = build_tree(root({}, {memory("80000000", {0x80000000, MiB})}));
  // The undamaged tree has to give something other than the guess; otherwise the checks below
  // would pass whatever the damage did. ASSERT ends the test here if that does not hold.
  ASSERT_EQ(find_ram_start(guess, good.data()), 0x80000000u);

  // One 32-bit header word to overwrite, with its offset in bytes from the start of the tree. The
  // magic is the word at offset 0.
  struct damage {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
  };
  const damage cases[] = {
      {"magic in the wrong byte order", 0, 0xEDFE0DD0},
      {"magic off by one bit", 0, 0xD00DFEEC},
      {"version below the first that libfdt reads", header_version, 1},
      {"last compatible version above what libfdt reads", header_last_compatible_version, 0xFF},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damages do not add up and each result belongs to one
    // changed word.
    bytes tree = good;
    store_word(tree, c.offset, c.value);
    EXPECT_EQ(find_ram_start(guess, tree.data()), guess) << c.name;
  }
}

// The value is handed on without an upper limit: 3 comes back as 3, and it is find_ram_start that
// is expected to turn such a count down. 0 is kept as well and not replaced by the default of 1.
TEST(RootCellsProperty, FirstCellOrOne) {
  struct cells_case {
    const char* name;
    std::vector<property> root_properties;
    std::uint32_t expected;
  };
  // The length decides before the value does. The bytes {0, 0, 2} would read as 2, but three bytes
  // are less than a cell, so the answer is 1; with eight bytes the first cell, 3, is used and the
  // second ignored.
  const cells_case cases[] = {
      {"missing", {}, 1},
      {"one cell", {address_cells(2)}, 2},
      {"two cells: the first", {{"#address-cells", cells({3, 1})}}, 3},
      {"three bytes", {{"#address-cells", {0, 0, 2}}}, 1},
      {"empty", {{"#address-cells", {}}}, 1},
      {"zero", {address_cells(0)}, 0},
  };
  for (const auto& c : cases) {
    const bytes tree = build_tree(root(c.root_properties, {}));
    EXPECT_EQ(root_cells_property(tree.data(), "#address-cells"), c.expected) << c.name;
  }
  // Intact, this tree would give 2, so the 1 expected below can only be the default and not the
  // stored count.
  bytes broken = build_tree(root({address_cells(2)}, {}));
  store_word(broken, header_last_compatible_version, 0xFF);  // libfdt cannot find the root
  EXPECT_EQ(root_cells_property(broken.data(), "#address-cells"), 1u);
}

TEST(ReadCellsValue, TwoCellsFormOneValueOtherCountsTheFirstCell) {
  const bytes value = cells({0x12345678, 0x9ABCDEF0});
  // Device tree cells are big-endian, hence fdt32_t and not a plain integer. The pointer looks
  // into value's storage and is good only as long as that vector lives unchanged.
  const auto* at = reinterpret_cast<const fdt32_t*>(value.data());
  // The first cell is the high half: 0x12345678 shifted up by 32 bits, joined with 0x9ABCDEF0.
  // Swapped halves would turn the pair {0, 0x80000000} into an address far above 4 GiB.
  EXPECT_EQ(read_cells_value(at, 2), 0x123456789ABCDEF0u);
  EXPECT_EQ(read_cells_value(at, 1), 0x12345678u);
}

}  // namespace
