// The processor table as linked into the image: its 19 rows are read out of the image's ELF
// through the symbol table, each slot's instruction is decoded (a branch, whose target is
// mapped back to a routine name, or a return), and the first-match walk over the rows is run
// for the Main ID Register values of real and edge-case processors.
//
// The ELF comes from the cross build (KELVO_IMAGE_ELF); while it has not been built, or holds
// no cpu_cache_table, the tests are skipped with a message that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t row_count = 19;
// A row is five words: the ID value, its mask and three slots of one instruction each.
constexpr std::size_t row_bytes = 20;
constexpr std::uint32_t slot_offsets[] = {8, 12, 16};  // enable, disable, flush
const std::string none = "none";

// ELF32 little-endian, as far as this test reads it.
constexpr std::uint32_t sht_symtab = 2;
// Section numbers that are no index into the section table: 0 marks an undefined symbol, and
// values from 0xFF00 up are reserved, for example for absolute symbols.
constexpr std::uint16_t shn_undef = 0;
constexpr std::uint16_t shn_loreserve = 0xFF00;

// The fields of a section header that are used here. The address is where the section is linked to
// run, the offset is where its bytes lie in the file. In a symbol table, link is the index of the
// section holding the names.
struct section {
  std::uint32_t type, address, offset, size, link;
};

// The value is a link address, not a file offset. The section index always points into the image's
// sections, since read_symbols drops the other kinds.
struct symbol {
  std::string name;
  std::uint32_t value;
  std::uint16_t section_index;
};

// Holds the whole file in memory and reads numbers from it on demand. Numbers are read with
// bounds-checked access, so a header pointing past the end of the file raises an exception instead
// of yielding a stray value.
class elf_image {
 public:
  // Returns nothing and puts the reason into why when the file is absent or of another kind. The
  // fixture turns that into a skipped test.
  static std::optional<elf_image> load(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      why = "no image ELF at " + path + " (the cross build has not linked it yet)";
      return std::nullopt;
    }
    elf_image elf;
    elf.bytes_.assign(std::istreambuf_iterator<char>(file), {});
    // 52 bytes is the size of an ELF32 header, so the fixed header offsets can be read afterwards.
    // The bytes after the magic are 1 for 32-bit and 1 for little-endian. The literal is split
    // because \x7F followed directly by E would be read as one longer hex escape.
    if (elf.bytes_.size() < 52 || std::memcmp(elf.bytes_.data(), "\x7F" "ELF\x01\x01", 6) != 0) {
      why = path + " is no 32-bit little-endian ELF file";
      return std::nullopt;
    }
    // Sections come first: the symbols are found by walking them.
    elf.read_sections();
    elf.read_symbols();
    return elf;
  }

  // Returns a copy of the first symbol with this name, in the order of the symbol table.
  std::optional<symbol> find(const std::string& name) const {
    for (const auto& s : symbols_) {
      if (s.name == name) {
        return s;
      }
    }
    return std::nullopt;
  }

  // The names of every defined symbol at `address`.
  std::set<std::string> names_at(std::uint32_t address) const {
    // Several symbols may share an address. The set sorts their names, so the result does not
    // depend on their order in the file.
    std::set<std::string> names;
    for (const auto& s : symbols_) {
      if (s.value == address && s.section_index != shn_undef && !s.name.empty()) {
        names.insert(s.name);
      }
    }
    return names;
  }

  // The word at a link address inside the symbol's section.
  std::uint32_t word_at(const symbol& in, std::uint32_t address) const {
    // Turns the link address into a file position. In a section linked at 0x8000 and stored at
    // 0x1000, address 0x8014 is read at 0x1014. The address is not compared with the section's
    // end, so callers check the room first.
    const section& s = sections_.at(in.section_index);
    return u32(s.offset + (address - s.address));
  }

  // The bytes from the symbol to the end of its section, an upper limit for the size of the table
  // that starts there.
  std::size_t section_room_after(const symbol& s) const {
    const section& sec = sections_.at(s.section_index);
    return sec.address + sec.size - s.value;
  }

 private:
  // Joins the bytes lowest first, so the result does not depend on the host's byte order or on
  // alignment. Each byte is widened before the shift because a plain byte would become a signed
  // int, where a shift by 24 can reach the sign bit.
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(bytes_.at(at)) | static_cast<std::uint32_t>(bytes_.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes_.at(at + 2)) << 16 |
           static_cast<std::uint32_t>(bytes_.at(at + 3)) << 24;
  }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_.at(at) | bytes_.at(at + 1) << 8);
  }

  void read_sections() {
    // Fixed places in the ELF32 header: the section table's file offset at 32, the size of one
    // entry at 46 and the number of entries at 48.
    const std::uint32_t table = u32(32);
    const std::uint16_t entry_size = u16(46), count = u16(48);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t at = table + std::size_t{i} * entry_size;
      // The name at +0, the flags at +8 and the fields after +24 are left out. The values must
      // stay in the order of the members of section.
      sections_.push_back({u32(at + 4), u32(at + 12), u32(at + 16), u32(at + 20), u32(at + 24)});
    }
  }

  void read_symbols() {
    for (const auto& s : sections_) {
      if (s.type != sht_symtab) {
        continue;
      }
      const section& names = sections_.at(s.link);
      // A symbol entry is 16 bytes long, and the condition admits only whole entries. The name's
      // offset lies at +0, the value at +4 and the section index at +14.
      for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
        const std::uint16_t index = u16(at + 14);
        // These symbols belong to no section of the file, so their index could not be used to look
        // one up in word_at.
        if (index == shn_undef || index >= shn_loreserve) {
          continue;
        }
        // The first word of the entry is an offset into the section of names, where the name ends
        // at a zero byte.
        const char* name = reinterpret_cast<const char*>(bytes_.data() + names.offset + u32(at));
        symbols_.push_back({name, u32(at + 4), index});
      }
    }
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<section> sections_;
  std::vector<symbol> symbols_;
};

// The same type holds the rows read from the image and the expected ones, so they can be compared
// member by member.
struct table_row {
  std::uint32_t id_value, id_mask;
  std::string slots[3];  // routine names or "none"
};

constexpr std::uint32_t arm_return_mov_pc_lr = 0xE1A0F00E;
constexpr std::uint32_t arm_return_bx_lr = 0xE12FFF1E;
// The top byte holds the condition "always" and the opcode of a branch without link. Under the
// mask, a conditional branch or a branch with link (0xEB) does not pass for a plain branch.
constexpr std::uint32_t arm_branch_always = 0xEA000000;
constexpr std::uint32_t arm_branch_mask = 0xFF000000;

// A slot: "none" for a return, the routine's name for a branch, or a description of what
// else was found.
std::string decode_slot(const elf_image& elf, const symbol& table, std::uint32_t address) {
  const std::uint32_t instruction = elf.word_at(table, address);
  if (instruction == arm_return_mov_pc_lr || instruction == arm_return_bx_lr) {
    return none;
  }
  if ((instruction & arm_branch_mask) != arm_branch_always) {
    return "not a branch or return: " + std::to_string(instruction);
  }
  // Shifting left by 8 drops the opcode and brings the sign bit of the 24-bit field to the top,
  // and the signed shift right by 6 leaves the field times 4. For 0xEAFFFFFE this gives
  // 0xFFFFFE00, or -512, and then -8.
  const auto offset = static_cast<std::int32_t>(instruction << 8) >> 6;  // imm24 * 4, signed
  // A branch counts from the address of its instruction plus 8. With the offset -8 the target is
  // the instruction itself. The unsigned addition wraps, so negative offsets work.
  const std::uint32_t target = address + 8 + static_cast<std::uint32_t>(offset);
  const auto names = elf.names_at(target);
  if (names.empty()) {
    return "branch to an address without a symbol: " + std::to_string(target);
  }
  // Prefer a name of the routines the table may branch to; otherwise report them all.
  for (const auto& name : names) {
    // rfind with position 0 finds the text only at the very start, so this tests for a prefix.
    if (name.rfind("enable_caches_", 0) == 0 || name.rfind("disable_caches_", 0) == 0 ||
        name.rfind("clean_", 0) == 0) {
      return name;
    }
  }
  std::string all;
  for (const auto& name : names) {
    all += name + " ";
  }
  // No expected slot has this form, so a branch to some other routine fails the comparison and the
  // message shows where it leads.
  return "branch to " + all;
}

class ProcessorTableMatching : public testing::Test {
 protected:
  // Runs before each test and reads the file anew. A skip or a failed assertion here keeps the
  // test body from running, so the tests can rely on rows_ being filled.
  void SetUp() override {
    std::string why;
    elf_ = elf_image::load(KELVO_IMAGE_ELF, why);
    if (!elf_) {
      GTEST_SKIP() << why;
    }
    const auto table = elf_->find("cpu_cache_table");
    if (!table) {
      GTEST_SKIP() << KELVO_IMAGE_ELF << " has no symbol cpu_cache_table";
    }
    // All 19 * 20 = 380 bytes must lie in the table's section. Otherwise the loop would decode
    // whatever follows it as rows.
    ASSERT_GE(elf_->section_room_after(*table), row_count * row_bytes);
    for (std::size_t i = 0; i < row_count; ++i) {
      const std::uint32_t row = table->value + static_cast<std::uint32_t>(i * row_bytes);
      table_row r{elf_->word_at(*table, row), elf_->word_at(*table, row + 4), {}};
      for (int slot = 0; slot < 3; ++slot) {
        // The slot's own address is passed on because the branches are relative to it.
        r.slots[slot] = decode_slot(*elf_, *table, row + slot_offsets[slot]);
      }
      rows_.push_back(r);
    }
  }

  // The first matching row, numbered from 1 as in the table's documentation.
  std::size_t matching_row(std::uint32_t midr) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      // The XOR leaves the bits that differ and the mask keeps those that count. For 0x41069265
      // against row 6 the difference is 5, which the mask 0xFF0FFFF0 removes, so the row matches.
      if (((midr ^ rows_[i].id_value) & rows_[i].id_mask) == 0) {
        return i + 1;
      }
    }
    // No row matched. Rows count from 1, so 0 cannot be mistaken for one.
    return 0;
  }

  std::optional<elf_image> elf_;
  std::vector<table_row> rows_;
};

// These strings and none must be defined above the expected rows, which copy them: objects in one
// file are initialised in the order of their definition.
const std::string mmu_v4_on = "enable_caches_mmu_v4", mmu_v4_off = "disable_caches_mmu_v4";

// The order is part of the expectation, because the first match wins. 0x41069265 fits row 6 and
// also row 16, which looks only at bits 16 to 19, so the special row has to come first. The last
// row has an empty mask and matches every processor.
const table_row expected_rows[row_count] = {
    {0x41000000, 0xFF00F000, {none, none, none}},
    {0x41007000, 0xFFF8FE00, {none, none, none}},
    {0x41807200, 0xFFFFFF00, {mmu_v4_on, mmu_v4_off, none}},
    {0x41007400, 0xFF00FF00, {"enable_caches_mpu74x", "disable_caches_mpu74x", "clean_cache_mpu74x"}},
    {0x41009400, 0xFF00FF00, {"enable_caches_mpu94x", "disable_caches_mpu94x", "clean_dcache_mpu94x"}},
    {0x41069260, 0xFF0FFFF0, {mmu_v4_on, mmu_v4_off, "clean_dcache_test_loop"}},
    {0x00007000, 0x0000F000, {none, none, none}},
    {0x4401A100, 0xFFFFFFE0, {mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"}},
    {0x6901B110, 0xFFFFFFF0, {mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"}},
    {0x56056900, 0xFFFFFF00, {mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"}},
    {0x56158000, 0xFFFFF000, {mmu_v4_on, mmu_v4_off, "clean_dcache_test_loop"}},
    {0x56050000, 0xFF0F0000, {mmu_v4_on, mmu_v4_off, "clean_dcache_test_loop"}},
    {0x66015261, 0xFF01FFF1, {"enable_caches_fa526", mmu_v4_off, "clean_dcache_fa526"}},
    {0x00020000, 0x000F0000, {mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"}},
    {0x00050000, 0x000F0000, {mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"}},
    {0x00060000, 0x000F0000, {mmu_v4_on, mmu_v4_off, "clean_dcache_test_loop"}},
    {0x0007B000, 0x000FF000, {"enable_caches_mmu_v6", mmu_v4_off, "clean_dcache_v6"}},
    {0x000F0000, 0x000F0000, {"enable_caches_mmu_v7", "disable_caches_mmu_v7", "clean_dcache_v7"}},
    {0x00000000, 0x00000000, {none, none, none}},
};

TEST_F(ProcessorTableMatching, RowsMatchTheDocumentedTable) {
  // Stops here on a wrong count, since the loop indexes rows_ up to row_count. The comparisons
  // below go on after a mismatch and so report all the differing rows in one run.
  ASSERT_EQ(rows_.size(), row_count);
  for (std::size_t i = 0; i < row_count; ++i) {
    const auto& got = rows_[i];
    const auto& want = expected_rows[i];
    EXPECT_EQ(got.id_value, want.id_value) << "row " << i + 1;
    EXPECT_EQ(got.id_mask, want.id_mask) << "row " << i + 1;
    EXPECT_EQ(got.slots[0], want.slots[0]) << "row " << i + 1 << " enable_slot";
    EXPECT_EQ(got.slots[1], want.slots[1]) << "row " << i + 1 << " disable_slot";
    EXPECT_EQ(got.slots[2], want.slots[2]) << "row " << i + 1 << " flush_slot";
  }
}

// An ID value and the row, counted from 1, that the walk must select for it. The name only appears
// in the failure message.
struct processor {
  const char* name;
  std::uint32_t midr;
  std::size_t row;
};

// Many of these values fit more than one row, which tests the order as well as the masks. For
// example 0x56251311 misses row 11 but fits row 12, whose mask 0xFF0F0000 ignores the variant 2.
// It would also fit row 15, which comes too late.
const processor processors[] = {
    // The cores QEMU offers, with the MIDRs that QEMU 7.2 reports.
    {"arm926 (QEMU)", 0x41069265, 6},
    {"arm946 (QEMU)", 0x41059461, 5},
    {"arm1026 (QEMU)", 0x4106A262, 16},
    {"ti925t (QEMU)", 0x54029252, 14},
    {"arm1136 r1p3 (QEMU arm1136)", 0x4117B363, 17},
    {"arm1136 r0p2 (QEMU arm1136-r2)", 0x4107B362, 17},
    {"arm1176 (QEMU)", 0x410FB767, 18},
    {"arm11mpcore (QEMU)", 0x410FB022, 18},
    {"cortex-a7 (QEMU)", 0x410FC075, 18},
    {"cortex-a8 (QEMU)", 0x410FC080, 18},
    {"cortex-a9 (QEMU)", 0x410FC090, 18},
    {"cortex-a15 r4p0 (QEMU)", 0x414FC0F0, 18},
    {"cortex-a15 r2p1", 0x412FC0F1, 18},
    {"cortex-r5 (QEMU)", 0x411FC153, 18},
    {"pxa270 a0 (QEMU pxa270)", 0x69054110, 15},
    {"pxa270 c5", 0x69054117, 15},
    {"pxa250", 0x69052100, 15},
    {"sa1110 (QEMU)", 0x6901B119, 9},
    {"sa1100", 0x4401A11B, 8},
    {"sa110", 0x4401A102, 8},

    // Edge cases of the first-match walk.
    {"ARM926EJ-S of another variant and revision: row 6, not the ARMv5TEJ row", 0x4116926F, 6},
    {"Marvell variant 2, architecture 5, part 0x131", 0x56251311, 12},
    {"Marvell variant 0, part 0x690 to 0x69F", 0x56056931, 10},
    {"Marvell variant 1, part 0x800 to 0x8FF", 0x56158040, 11},
    {"Marvell PJ4, architecture 0xF", 0x560F5815, 18},
    {"ARM variant 1, architecture 2, part 0x920: passes rows 1 to 13", 0x41129200, 14},
    {"architecture 0xF, all other bits set", 0xFFFFFFFF, 18},
    {"architecture 0xF of another implementer", 0x511F04D0, 18},
    {"ARM architecture 7, part 0xB36", 0x4107B360, 17},
    {"ARMv6 part outside 0xB00 to 0xBFF falls to row 19", 0x4107C000, 19},
    {"ARM7 format not taken by rows 2 to 6", 0x41807100, 7},
    {"ARM7 format of another implementer", 0x54007100, 7},
    {"ARM7 format, part 0x700 to 0x71F", 0x41007100, 2},
    {"ARM720T, revision 0", 0x41807200, 3},
    {"ARM720T, revision 0xF", 0x4180720F, 3},
    {"ARM740T", 0x41807400, 4},
    {"ARM940T", 0x41009400, 5},
    {"pre-ARM7 ID format", 0x41560300, 1},
    {"FA526", 0x66015261, 13},
    {"FA526 with the masked-out bits changed", 0x66FF526F, 13},
    {"implementer 0x4D, ARMv4, bits [15:12] not 7", 0x4D011230, 19},
    {"all zero", 0x00000000, 19},
};

TEST_F(ProcessorTableMatching, ProcessorsSelectTheirRow) {
  // The walk uses the rows read from the image, not the expected ones, so this also finds a table
  // whose order has changed.
  for (const auto& p : processors) {
    EXPECT_EQ(matching_row(p.midr), p.row) << p.name << " (MIDR " << std::hex << p.midr << ")";
  }
}

// The slots that edge cases call out by routine, through the row the walk selects.
TEST_F(ProcessorTableMatching, SelectedRowsRunTheNamedRoutines) {
  struct expectation {
    std::uint32_t midr;
    std::string enable, disable, flush;
  };
  const expectation cases[] = {
      {0x56251311, mmu_v4_on, mmu_v4_off, "clean_dcache_test_loop"},   // not row 15's cleaning
      {0x41129200, mmu_v4_on, mmu_v4_off, "clean_dcache_by_reading"},
      {0x4180720A, mmu_v4_on, mmu_v4_off, none},                       // ARM720T: no cleaning
      {0x41807100, none, none, none},                                  // ARM7 format
      {0x4D011230, none, none, none},                                  // unknown processor
      {0x410FC0F0, "enable_caches_mmu_v7", "disable_caches_mmu_v7", "clean_dcache_v7"},
      {0x4117B363, "enable_caches_mmu_v6", mmu_v4_off, "clean_dcache_v6"},
      {0x41059461, "enable_caches_mpu94x", "disable_caches_mpu94x", "clean_dcache_mpu94x"},
  };
  for (const auto& c : cases) {
    const std::size_t row = matching_row(c.midr);
    // With row 0 the index row - 1 below would wrap to a huge number, so the test has to stop
    // before it.
    ASSERT_GE(row, 1u) << std::hex << c.midr;
    const auto& slots = rows_[row - 1].slots;
    EXPECT_EQ(slots[0], c.enable) << "MIDR " << std::hex << c.midr;
    EXPECT_EQ(slots[1], c.disable) << "MIDR " << std::hex << c.midr;
    EXPECT_EQ(slots[2], c.flush) << "MIDR " << std::hex << c.midr;
  }
}

}  // namespace
