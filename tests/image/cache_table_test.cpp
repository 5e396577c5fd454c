// The processor table as the image holds it: what each slot holds (a return, or an
// unconditional branch whose target is mapped back to a routine name), and which routines the
// lookup (the first row with ((MIDR ^ id_value) & id_mask) == 0) gives the MIDRs of real
// processors and of the walk's edge cases. The cases name the routines a core gets, not the
// rows, so a new row changes only the cases of the cores it takes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "built_image_test.hpp"
#include "startup/image_layout.h"

namespace kelvo::test {
namespace {

constexpr std::uint32_t return_to_caller = 0xE1A0F00Eu;  // mov pc, lr
// B with condition "always"; a conditional branch or a BL in a slot would be a fault.
constexpr std::uint32_t branch_always = 0xEA000000u, branch_always_mask = 0xFF000000u;

// What the three operations run on a core; "none" for a slot that returns at once.
struct routines {
  const char* enable;
  const char* disable;
  const char* flush;
};

constexpr routines none{"none", "none", "none"};
constexpr routines mmu_v4_no_clean{"enable_caches_mmu_v4", "disable_caches_mmu_v4", "none"};
constexpr routines mmu_v4_test_loop{"enable_caches_mmu_v4", "disable_caches_mmu_v4",
                                    "clean_dcache_test_loop"};
constexpr routines mmu_v4_by_reading{"enable_caches_mmu_v4", "disable_caches_mmu_v4",
                                     "clean_dcache_by_reading"};
constexpr routines mpu74x{"enable_caches_mpu74x", "disable_caches_mpu74x", "clean_cache_mpu74x"};
constexpr routines mpu94x{"enable_caches_mpu94x", "disable_caches_mpu94x", "clean_dcache_mpu94x"};
constexpr routines fa526{"enable_caches_fa526", "disable_caches_mmu_v4", "clean_dcache_fa526"};
constexpr routines mmu_v6{"enable_caches_mmu_v6", "disable_caches_mmu_v4", "clean_dcache_v6"};
constexpr routines mmu_v7{"enable_caches_mmu_v7", "disable_caches_mmu_v7", "clean_dcache_v7"};

struct midr_case {
  std::uint32_t midr;
  routines expected;
  const char* what;
};

const midr_case midr_cases[] = {
    // The cores QEMU offers, with the MIDRs that QEMU 7.2 reports, and their relatives.
    {0x41069265, mmu_v4_test_loop,
     "ARM926EJ-S (QEMU arm926; arch 6, part 0x926): its own row before the ARMv5TEJ row"},
    {0x41059461, mpu94x, "ARM946E-S (QEMU arm946)"},
    {0x4106A262, mmu_v4_test_loop, "ARM1026EJ-S (QEMU arm1026)"},
    {0x54029252, mmu_v4_by_reading, "ARM925T (QEMU ti925t)"},
    {0x4117B363, mmu_v6, "ARM1136 r1p3 (QEMU arm1136): arch 7, part 0xB36"},
    {0x4107B362, mmu_v6, "ARM1136 r0p2 (QEMU arm1136-r2)"},
    {0x410FB767, mmu_v7, "ARM1176 (QEMU arm1176) identifies itself through the CPUID scheme"},
    {0x410FB022, mmu_v7,
     "ARM11 MPCore (QEMU arm11mpcore) identifies itself through the CPUID scheme"},
    {0x410FC075, mmu_v7, "Cortex-A7 (QEMU)"},
    {0x410FC080, mmu_v7, "Cortex-A8 (QEMU)"},
    {0x410FC090, mmu_v7, "Cortex-A9 (QEMU)"},
    {0x414FC0F0, mmu_v7, "Cortex-A15 r4p0 (QEMU)"},
    {0x412FC0F1, mmu_v7, "Cortex-A15 r2p1"},
    {0x411FC153, mmu_v7, "Cortex-R5 (QEMU)"},
    {0x69054110, mmu_v4_by_reading, "PXA270 A0 (QEMU pxa270): Intel, ARMv5TE"},
    {0x69054117, mmu_v4_by_reading, "PXA270 C5"},
    {0x69052100, mmu_v4_by_reading, "PXA250"},
    {0x6901B119, mmu_v4_by_reading, "SA-1110 (QEMU sa1110)"},
    {0x6901B116, mmu_v4_by_reading, "SA-1110, another revision"},
    {0x4401A11B, mmu_v4_by_reading, "SA-1100"},
    {0x4401A102, mmu_v4_by_reading, "SA-110"},
    {0x66015261, fa526, "FA526"},
    {0x41807200, mmu_v4_no_clean, "ARM720T, revision 0"},
    {0x41807205, mmu_v4_no_clean, "ARM720T, revision 5"},
    {0x4180720F, mmu_v4_no_clean, "ARM720T, revision 0xF"},
    {0x41807400, mpu74x, "ARM740T"},
    {0x41007400, mpu74x, "ARM740T, ARM7 format without the variant bit"},
    {0x41009400, mpu94x, "ARM940T"},
    {0x41049401, mpu94x, "ARM940T, variant 4"},

    // Edge cases of the first-match walk.
    {0x41269260, mmu_v4_test_loop, "ARM926EJ-S of variant 2: its own row, not the ARMv5TEJ row"},
    {0x4116926F, mmu_v4_test_loop,
     "ARM926EJ-S of another variant and revision: its own row, not the ARMv5TEJ row"},
    {0x56251311, mmu_v4_test_loop,
     "Marvell variant 2, arch 5, part 0x131: the Marvell row, not the ARMv5TE one"},
    {0x56056931, mmu_v4_by_reading, "Marvell variant 0, part 0x690 to 0x69F"},
    {0x56158040, mmu_v4_test_loop, "Marvell variant 1, part 0x800 to 0x8FF"},
    {0x560F5815, mmu_v7, "Marvell PJ4, architecture 0xF"},
    {0x41129200, mmu_v4_by_reading,
     "ARM variant 1, ARMv4T, part 0x920: passes every specific row to the ARMv4T one"},
    {0xFFFFFFFF, mmu_v7, "architecture 0xF, all other bits set"},
    {0x511F04D0, mmu_v7, "architecture 0xF of another implementer"},
    {0x4107B360, mmu_v6, "ARM architecture 7, part 0xB36"},
    {0x4107C000, none, "ARMv6 part outside 0xB00 to 0xBFF: no handling"},
    {0x41807100, none, "ARM7 format that no ARM7-format part row takes"},
    {0x41807A00, none, "ARM7 format, part 0x7A0"},
    {0x54007100, none, "ARM7 format of another implementer"},
    {0x41007100, none, "ARM7 format, part 0x700 to 0x71F"},
    {0x41000100, none, "pre-ARM7 ID format"},
    {0x41560300, none, "pre-ARM7 ID format, other bits set"},
    {0x66FF526F, fa526, "FA526 with the masked-out bits changed"},
    {0x4D011230, none, "implementer 0x4D, ARMv4, bits [15:12] not 7: no handling"},
    {0x4D011234, none, "implementer 0x4D, ARMv4, another revision: no handling"},
    {0x00000000, none, "all zero: only the catch-all row"},
};

class CpuCacheTable : public built_image_test {
 protected:
  static std::uint32_t table() { return elf().address("cpu_cache_table"); }
  static std::uint32_t row_count() {
    return elf().symbol("cpu_cache_table").size / cpu_cache_row_size;
  }

  // The row (from 0) that the lookup stops at, reading the image's table; row_count() when
  // none matches.
  static std::uint32_t matching_row(std::uint32_t midr) {
    std::uint32_t row = 0;
    for (; row < row_count(); ++row) {
      const std::uint32_t at = table() + row * cpu_cache_row_size;
      if (((midr ^ image().word(at)) & image().word(at + 4)) == 0) break;
    }
    return row;
  }

  // "none" or the routine a slot branches to.
  static std::string slot_routine(std::uint32_t at) {
    const std::uint32_t instruction = image().word(at);
    if (instruction == return_to_caller) return "none";
    const auto target = branch_target(instruction, at);
    if (!target || (instruction & branch_always_mask) != branch_always)
      return "neither mov pc, lr nor an unconditional branch: " + std::to_string(instruction);
    std::string all;
    for (const auto& name : elf().names_at(*target)) {
      if (name.rfind("enable_", 0) == 0 || name.rfind("disable_", 0) == 0 ||
          name.rfind("clean_", 0) == 0)
        return name;
      all += " " + name;
    }
    return "a branch to" + (all.empty() ? " an address without a symbol" : all);
  }
};

TEST_F(CpuCacheTable, FollowsTheLookupAndEndsInARowForEveryProcessor) {
  EXPECT_EQ(elf().symbol("cpu_cache_table").size % cpu_cache_row_size, 0u);
  // Placed right after the lookup, whose code it follows directly.
  EXPECT_LT(elf().address("dispatch_by_cpu_id"), table());
  EXPECT_LE(table() - elf().address("dispatch_by_cpu_id"), 32u);
  // The last row matches every MIDR, so the walk always ends inside the table.
  ASSERT_GT(row_count(), 0u);
  EXPECT_EQ(image().word(table() + (row_count() - 1) * cpu_cache_row_size + 4), 0u);
  for (std::uint32_t row = 0; row < row_count(); ++row) {
    const std::uint32_t at = table() + row * cpu_cache_row_size;
    SCOPED_TRACE("row " + std::to_string(row + 1));
    for (const std::uint32_t slot :
         {cpu_cache_enable_slot, cpu_cache_disable_slot, cpu_cache_flush_slot})
      EXPECT_EQ(slot_routine(at + slot).find("neither"), std::string::npos)
          << slot_routine(at + slot);
  }
}

TEST_F(CpuCacheTable, EachProcessorGetsItsRoutines) {
  std::set<std::uint32_t> rows_taken;
  for (const auto& c : midr_cases) {
    SCOPED_TRACE(testing::Message() << c.what << " (MIDR " << std::hex << c.midr << ")");
    const std::uint32_t row = matching_row(c.midr);
    ASSERT_LT(row, row_count()) << "no row matches";
    rows_taken.insert(row);
    const std::uint32_t at = table() + row * cpu_cache_row_size;
    EXPECT_EQ(slot_routine(at + cpu_cache_enable_slot), c.expected.enable) << "enable_caches";
    EXPECT_EQ(slot_routine(at + cpu_cache_disable_slot), c.expected.disable) << "disable_caches";
    EXPECT_EQ(slot_routine(at + cpu_cache_flush_slot), c.expected.flush) << "flush_caches";
  }
  // Every row is some case's, so that none holds routines that no case checks.
  for (std::uint32_t row = 0; row < row_count(); ++row)
    EXPECT_TRUE(rows_taken.count(row)) << "no case for row " << row + 1;
}

}  // namespace
}  // namespace kelvo::test
