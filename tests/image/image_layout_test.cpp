// The layout the start-up stage relies on: code order, memory regions beyond the file, the Hyp
// vector tables, the table of link-time words and the global offset table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "built_image_test.hpp"
#include "startup/image_layout.h"

namespace kelvo::test {
namespace {

class ImageLayout : public built_image_test {
 protected:
  static std::uint32_t at(const char* name) { return elf().address(name); }
};

#define KELVO_NAME_STRING(object) #object,

// The kernel may be decompressed over everything below adjust_got_words, and a self-move
// copies only from check_overlap up.
TEST_F(ImageLayout, EntryCodeComesFirstAndEverythingElseLiesAboveAdjustGotWords) {
  EXPECT_EQ(at("boot_entry"), 0x1000u);
  EXPECT_LT(at("boot_entry"), at("check_overlap"));
  EXPECT_LT(at("check_overlap"), at("move_image_up"));
  EXPECT_LT(at("move_image_up"), at("adjust_got_words"));
  const std::set<std::string> below = {"boot_entry", "check_overlap", "move_image_up",
                                       "cache_limit_anchor", "code_section_start"};
  for (const auto& s : elf().symbols()) {
    if (s.section == 0 || s.section >= 0xFF00 || s.name.empty() || s.name[0] == '$') continue;
    if (s.value >= 0x1000 && s.value < at("adjust_got_words"))
      EXPECT_TRUE(below.count(s.name)) << s.name << " lies below adjust_got_words";
  }
}

// uefi_handover cleans this stretch to memory before the caches go off.
TEST_F(ImageLayout, HandOverStretchKeepsItsOrder) {
  const char* order[] = {
      "dispatch_by_cpu_id", "cpu_cache_table",    "disable_caches", "flush_caches",
      "kernel_entry",       "hyp_kernel_vectors", "jump_to_kernel", "hyp_mmu_off_then_kernel",
      "uefi_handover"};
  for (std::size_t i = 1; i < std::size(order); ++i)
    EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
  // Every switch-off and cleaning routine lies inside it.
  const char* inside[] = {
      "disable_caches_mmu_v4", "disable_caches_mmu_v7",  "disable_caches_mpu94x",
      "disable_caches_mpu74x", "clean_dcache_v7",        "clean_dcache_v6",
      "clean_dcache_fa526",    "clean_dcache_test_loop", "clean_dcache_by_reading",
      "clean_dcache_mpu94x",   "clean_cache_mpu74x"};
  for (const char* name : inside) {
    EXPECT_GT(at(name), at("flush_caches")) << name;
    EXPECT_LT(at(name), at("kernel_entry")) << name;
  }
}

// After move_image_up has copied the image, the image as loaded still runs flush_caches, the
// processor table's walk and the cleaning routine of the matching row. image.ld.S asserts that
// all of it ends by cache_cleaning_end and that the copy cannot start below that; here the
// closest start is found by trying every load address (any multiple of 4) and every kernel
// end that makes the image move, as move_image_up computes the copy's place.
TEST_F(ImageLayout, SelfMoveCopyStartsAboveTheCodeThatRunsAfterIt) {
  const std::uint32_t cleaning_end = at("cache_cleaning_end");
  auto routine_end = [](std::uint32_t start) {
    for (const auto& s : elf().symbols())
      if (s.value == start && s.size != 0 && s.section < 0xFF00) return start + s.size;
    ADD_FAILURE() << "no sized symbol at " << start;
    return ~0u;
  };
  for (const char* name : {"flush_caches", "dispatch_by_cpu_id", "cpu_cache_table"})
    EXPECT_LE(routine_end(at(name)), cleaning_end) << name;
  const std::uint32_t table = at("cpu_cache_table");
  for (std::uint32_t slot = table + cpu_cache_flush_slot; slot < routine_end(table);
       slot += cpu_cache_row_size) {
    const auto target = branch_target(image().word(slot), slot);
    if (target) EXPECT_LE(routine_end(*target), cleaning_end) << "flush slot at " << slot;
  }

  const std::uint32_t headroom = move_headroom, alignment = move_alignment;
  std::uint32_t closest = ~0u;
  for (std::uint32_t load = 0x40000000; load < 0x40000000 + alignment; load += 4) {
    const std::uint32_t adjust = load + at("adjust_got_words");
    for (std::uint32_t kernel_end = adjust + 1; kernel_end <= adjust + alignment; ++kernel_end) {
      const std::uint32_t copy = (kernel_end + headroom) & ~(alignment - 1);
      closest = std::min(closest, copy - adjust);
    }
  }
  EXPECT_EQ(closest, headroom - alignment + 4) << "the worst case that image.ld.S assumes";
  EXPECT_LE(cleaning_end - at("adjust_got_words"), closest);
}

TEST_F(ImageLayout, MemoryBeyondTheFile) {
  EXPECT_EQ(at("bss_start"), at("image_end"));
  EXPECT_EQ(at("startup_stack"), at("bss_end"));
  EXPECT_EQ(at("startup_stack_top") - at("startup_stack"), startup_stack_size);
  EXPECT_EQ(at("startup_stack_top") % 8, 0u);
  EXPECT_EQ(at("decompressor_heap"), at("startup_stack_top"));
  EXPECT_EQ(at("decompressor_heap_end") - at("decompressor_heap"), decompressor_heap_size);
  EXPECT_EQ(at("code_section_end") % 0x1000, 0u);
  EXPECT_EQ(at("data_section_start"), at("code_section_end"));
  EXPECT_EQ(at("global_offset_table"), at("data_section_start"));
  // The zero-filled area holds the decompressor's globals and nothing else: a global of the
  // EFI stub that landed there (one that the link description's pattern for the stub's
  // objects missed) would be neither in the file that the firmware loads nor cleared before
  // the stub runs.
  const std::set<std::string> zero_filled = {KELVO_ZERO_FILLED_OBJECTS(KELVO_NAME_STRING)};
  for (const auto& name : zero_filled) {
    EXPECT_GE(at(name.c_str()), at("bss_start")) << name;
    EXPECT_LT(at(name.c_str()), at("bss_end")) << name;
  }
  for (const auto& s : elf().symbols()) {
    if (s.section == 0 || s.section >= 0xFF00 || s.size == 0) continue;
    if (s.value >= at("bss_start") && s.value < at("bss_end"))
      EXPECT_TRUE(zero_filled.count(s.name)) << s.name << " lies in the zero-filled area";
  }
}

TEST_F(ImageLayout, HypVectorTablesAreAlignedAndBranchWhereTheyShould) {
  struct table {
    const char* name;
    std::map<std::uint32_t, const char*> targets;
  };
  const table tables[] = {
      {"hyp_helper_vectors", {{0x14, "hyp_helper_call"}}},
      {"hyp_kernel_vectors", {{0x08, "hyp_mmu_off_then_kernel"}, {0x14, "jump_to_kernel"}}},
  };
  for (const auto& t : tables) {
    const std::uint32_t base = at(t.name);
    EXPECT_EQ(base % 32, 0u) << t.name;
    for (std::uint32_t offset = 0; offset < 32; offset += 4) {
      const auto target = branch_target(image().word(base + offset), base + offset);
      ASSERT_TRUE(target) << t.name << "+" << offset << " is no branch";
      const auto named = t.targets.find(offset);
      const std::uint32_t expected = named == t.targets.end() ? base + offset : at(named->second);
      EXPECT_EQ(*target, expected) << t.name << "+" << offset;
    }
  }
}

TEST_F(ImageLayout, StartupAddressTableWords) {
  const std::uint32_t table = at("startup_address_table");
  const std::uint32_t word6 = table + 20, word9 = table + 32;
  EXPECT_EQ(image().word(table), table);
  EXPECT_EQ(image().word(table + 4), at("bss_start"));
  EXPECT_EQ(image().word(table + 8), at("bss_end"));
  EXPECT_EQ(image().word(table + 12), at("global_offset_table"));
  EXPECT_EQ(image().word(table + 16), at("global_offset_table_end"));
  EXPECT_EQ(word6 + image().word(word6), at("startup_stack_top"));
  EXPECT_EQ(word6 + image().word(table + 24), at("image_end"));
  // The cache-decision limit, measured from the instruction that adds the pc to it.
  EXPECT_EQ(at("cache_limit_anchor") + 8 + image().word(table + 28),
            at("bss_end") + cache_decision_margin);
  EXPECT_EQ(word9 + image().word(word9), at("payload_size_word"));
  EXPECT_GE(table, at("adjust_got_words"));
}

// The global offset table holds the link address of each object that compiled code reaches
// through it: the decompressor's ten and the stack guard that libfdt reads.
TEST_F(ImageLayout, GlobalOffsetTableWordsAreExactlyTheExpectedObjects) {
  const char* expected[] = {KELVO_GLOBAL_OFFSET_TABLE_OBJECTS(KELVO_NAME_STRING)};
  const std::uint32_t start = at("global_offset_table"), end = at("global_offset_table_end");
  ASSERT_EQ((end - start) / 4, std::size(expected));
  std::multiset<std::uint32_t> words;
  for (std::uint32_t a = start; a < end; a += 4) words.insert(image().word(a));
  for (const char* name : expected) {
    const auto it = words.find(at(name));
    ASSERT_NE(it, words.end()) << "no word for " << name;
    words.erase(it);
  }
}

// libfdt's 41 references to the guard go through one slot; the guard-slot routines must
// address that slot and the guard, both relative to the code, wherever the image runs.
TEST_F(ImageLayout, GuardSlotRoutinesAddressLibfdtsSlotAndTheGuard) {
  const std::uint32_t enter = at("libfdt_guard_slot_enter");
  // enter: ldr r1, lit1; add r1, pc, r1; ldr r2, lit2; add r1, r1, r2; b; lit1; lit2;
  //        ldr r0, [r1]; ldr r2, lit3; add r2, pc, r2; str r2, [r1]; mov pc, lr; lit3
  // lit1 gives the table origin that the linker measures slot offsets from, as in libfdt.
  const std::uint32_t got_origin = enter + 4 + 8 + image().word(enter + 20);
  const std::uint32_t slot = got_origin + image().word(enter + 24);
  EXPECT_GE(slot, at("global_offset_table"));
  EXPECT_LT(slot, at("global_offset_table_end"));
  const std::uint32_t guard = at("__stack_chk_guard");
  EXPECT_EQ(image().word(slot), guard);
  EXPECT_EQ(enter + 36 + 8 + image().word(enter + 48), guard);
}

// mmu_switch_on_tail's control-register write, its read-back and the return sit in one
// 32-byte block, fetched together.
TEST_F(ImageLayout, MmuSwitchOnWriteReadAndReturnShareOneBlock) {
  const std::uint32_t start = at("mmu_switch_on_tail");
  std::uint32_t write = 0;
  for (std::uint32_t a = start; a < start + 64 && !write; a += 4)
    if (image().word(a) == 0xEE010F10u) write = a;  // mcr p15, 0, r0, c1, c0, 0
  ASSERT_NE(write, 0u);
  EXPECT_EQ(write % 32, 0u);
  EXPECT_EQ(image().word(write + 4), 0xEE110F10u);  // mrc p15, 0, r0, c1, c0, 0
  EXPECT_EQ(image().word(write + 8), 0xE04EF020u);  // sub pc, lr, r0, lsr #32
}

}  // namespace
}  // namespace kelvo::test
