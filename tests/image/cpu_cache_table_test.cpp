// The processor table as the image holds it: every row's match values and slots (each slot a
// return, or an unconditional branch whose target is mapped back to a routine name), and which
// row the lookup (first row with ((MIDR ^ id_value) & id_mask) == 0) picks for the MIDRs of
// real processors and of the walk's edge cases.
#include <gtest/gtest.h>

#include "built_image_test.hpp"

namespace kelvo::test {
namespace {

// Five words to a row: id_value at +0, id_mask at +4, then the enable, disable and flush slots at
// +8, +12 and +16. Row 6, index 5, therefore starts 100 bytes into the table.
constexpr std::uint32_t row_size = 20;
constexpr std::uint32_t return_to_caller = 0xE1A0F00Eu;  // mov pc, lr
// B with condition "always"; a conditional branch or a BL in a slot would be a fault.
constexpr std::uint32_t branch_always = 0xEA000000u, branch_always_mask = 0xFF000000u;

// What one row should hold. Bits that are clear in id_mask take no part in the match. The slots
// are given as routine names, so the expectations stay valid when the link moves the code.
struct row_spec {
    std::uint32_t id_value, id_mask;
    const char* enable;  // nullptr: the slot returns at once
    const char* disable;
    const char* flush;
};

// The order is part of the expectation, because the lookup stops at the first match and several
// rows overlap. MIDR 0x41069265 fits both row 6 and the wider row 16, and gets the specific
// handling only because row 6 comes first. The last row has an empty mask and so matches any MIDR;
// a row placed after it could not be reached.
constexpr row_spec expected_rows[] = {
    {0x41000000, 0xFF00F000, nullptr, nullptr, nullptr},
    {0x41007000, 0xFFF8FE00, nullptr, nullptr, nullptr},
    {0x41807200, 0xFFFFFF00, "enable_caches_mmu_v4", "disable_caches_mmu_v4", nullptr},
    {0x41007400, 0xFF00FF00, "enable_caches_mpu74x", "disable_caches_mpu74x", "clean_cache_mpu74x"},
    {0x41009400, 0xFF00FF00, "enable_caches_mpu94x", "disable_caches_mpu94x", "clean_dcache_mpu94x"},
    {0x41069260, 0xFF0FFFF0, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_test_loop"},
    {0x00007000, 0x0000F000, nullptr, nullptr, nullptr},
    {0x4401A100, 0xFFFFFFE0, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_by_reading"},
    {0x6901B110, 0xFFFFFFF0, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_by_reading"},
    {0x56056900, 0xFFFFFF00, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_by_reading"},
    {0x56158000, 0xFFFFF000, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_test_loop"},
    {0x56050000, 0xFF0F0000, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_test_loop"},
    {0x66015261, 0xFF01FFF1, "enable_caches_fa526", "disable_caches_mmu_v4", "clean_dcache_fa526"},
    {0x00020000, 0x000F0000, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_by_reading"},
    {0x00050000, 0x000F0000, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_by_reading"},
    {0x00060000, 0x000F0000, "enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_dcache_test_loop"},
    {0x0007B000, 0x000FF000, "enable_caches_mmu_v6", "disable_caches_mmu_v4", "clean_dcache_v6"},
    {0x000F0000, 0x000F0000, "enable_caches_mmu_v7", "disable_caches_mmu_v7", "clean_dcache_v7"},
    {0x00000000, 0x00000000, nullptr, nullptr, nullptr},
};

class CpuCacheTable : public built_image_test {
protected:
    // Takes a 0-based index, while matching_row returns 1-based numbers. The symbol's address can
    // be used as an offset into the image because the image is linked at 0.
    static std::uint32_t row_at(int row) { return elf().address("cpu_cache_table") + row * row_size; }

    // The row number (1-based, as in the table's documentation) that the lookup stops at,
    // reading the image's table.
    static int matching_row(std::uint32_t midr) {
        // The walk is bounded by the expected row count, so it ends even if the image has lost its
        // catch-all row. The other test checks that the table really has this size.
        for (int row = 0; row < int(std::size(expected_rows)); ++row) {
            const std::uint32_t at = row_at(row);
            // The XOR leaves a 1 in each bit that differs, and the mask drops those the row
            // ignores. For 0x41069265, row 5 leaves 0x00060665 & 0xFF00FF00 = 0x600, no match; row
            // 6 leaves 0x5 & 0xFF0FFFF0 = 0, a match.
            if (((midr ^ image().word(at)) & image().word(at + 4)) == 0) return row + 1;
        }
        // Row numbers start at 1, so 0 can't equal an expected row and the comparison fails.
        return 0;
    }

    // "none" or the routine a slot branches to.
    static std::string slot_routine(std::uint32_t at) {
        // The plain return has to be recognised first: it is no branch, so branch_target would
        // give nothing for it.
        const std::uint32_t instruction = image().word(at);
        if (instruction == return_to_caller) return "none";
        const auto target = branch_target(instruction, at);
        // A target alone is not enough, since branch_target also decodes BL (top byte 0xEB) and
        // conditional branches such as BEQ (0x0A). Comparing the whole top byte with 0xEA leaves
        // only the unconditional B.
        if (!target || (instruction & branch_always_mask) != branch_always)
            return "neither mov pc, lr nor an unconditional branch: " + std::to_string(instruction);
        // Several labels can share the target address. The first with a routine prefix is taken;
        // the names passed over before it are kept for the failure message.
        std::string all;
        for (const auto& name : elf().names_at(*target)) {
            // rfind with position 0 can match only at the start of the name, so this is a prefix
            // test. A new routine named with another prefix would be reported as a fault until it
            // is added here.
            if (name.rfind("enable_", 0) == 0 || name.rfind("disable_", 0) == 0 || name.rfind("clean_", 0) == 0)
                return name;
            all += " " + name;
        }
        // This text equals neither "none" nor a routine name, so the caller's comparison fails and
        // prints what the slot points at.
        return "a branch to" + (all.empty() ? " an address without a symbol" : all);
    }
};

TEST_F(CpuCacheTable, FollowsTheLookupAndHoldsTheNineteenRows) {
    // 19 rows of 20 bytes make 380. A row added to the image alone would escape the loop below,
    // which covers just the expected rows, but it changes this size.
    EXPECT_EQ(elf().symbol("cpu_cache_table").size, std::size(expected_rows) * row_size);
    // Placed right after the lookup, whose code it follows directly.
    EXPECT_LT(elf().address("dispatch_by_cpu_id"), elf().address("cpu_cache_table"));
    // Measured from the lookup's first instruction, so the lookup and whatever follows it before
    // the table have room for eight ARM instructions.
    EXPECT_LE(elf().address("cpu_cache_table") - elf().address("dispatch_by_cpu_id"), 32u);
    for (std::size_t i = 0; i < std::size(expected_rows); ++i) {
        const auto& r = expected_rows[i];
        const std::uint32_t at = row_at(int(i));
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(image().word(at), r.id_value);
        EXPECT_EQ(image().word(at + 4), r.id_mask);
        // A null name must become "none" before the comparison, as a std::string can't be compared
        // with a null pointer.
        EXPECT_EQ(slot_routine(at + 8), r.enable ? r.enable : "none") << "enable slot";
        EXPECT_EQ(slot_routine(at + 12), r.disable ? r.disable : "none") << "disable slot";
        EXPECT_EQ(slot_routine(at + 16), r.flush ? r.flush : "none") << "flush slot";
    }
}

// Uses the match values in the image, not those in expected_rows, so it checks the effect of the
// row order on whole MIDRs. Inserting or moving a row shifts the expected numbers of the rows
// behind it.
TEST_F(CpuCacheTable, LookupPicksTheFirstMatchingRow) {
    // `row` is 1-based, like the result of matching_row.
    struct midr_case { std::uint32_t midr; int row; const char* what; };
    // Many cases fit more than one row, and the number names the earliest. 0x56251311 differs from
    // row 12's value by 0x00201311, which the mask 0xFF0F0000 reduces to 0; row 15 would take it
    // too, on its architecture field of 5.
    const midr_case cases[] = {
        // The cores QEMU offers, with the MIDRs that QEMU 7.2 reports, and their relatives.
        {0x41069265, 6, "ARM926EJ-S (QEMU arm926; arch 6, part 0x926): row 6 before row 16"},
        {0x41059461, 5, "ARM946E-S (QEMU arm946)"},
        {0x4106A262, 16, "ARM1026EJ-S (QEMU arm1026)"},
        {0x54029252, 14, "ARM925T (QEMU ti925t)"},
        {0x4117B363, 17, "ARM1136 r1p3 (QEMU arm1136): arch 7, part 0xB36"},
        {0x4107B362, 17, "ARM1136 r0p2 (QEMU arm1136-r2)"},
        {0x410FB767, 18, "ARM1176 (QEMU arm1176) identifies itself through the CPUID scheme"},
        {0x410FB022, 18, "ARM11 MPCore (QEMU arm11mpcore) identifies itself through the CPUID scheme"},
        {0x410FC075, 18, "Cortex-A7 (QEMU)"},
        {0x410FC080, 18, "Cortex-A8 (QEMU)"},
        {0x410FC090, 18, "Cortex-A9 (QEMU)"},
        {0x414FC0F0, 18, "Cortex-A15 r4p0 (QEMU)"},
        {0x412FC0F1, 18, "Cortex-A15 r2p1"},
        {0x411FC153, 18, "Cortex-R5 (QEMU)"},
        {0x69054110, 15, "PXA270 A0 (QEMU pxa270): Intel, ARMv5TE"},
        {0x69054117, 15, "PXA270 C5"},
        {0x69052100, 15, "PXA250"},
        {0x6901B119, 9, "SA-1110 (QEMU sa1110)"},
        {0x6901B116, 9, "SA-1110, another revision"},
        {0x4401A11B, 8, "SA-1100"},
        {0x4401A102, 8, "SA-110"},
        {0x66015261, 13, "FA526"},
        {0x41807200, 3, "ARM720T, revision 0"},
        {0x41807205, 3, "ARM720T, revision 5"},
        {0x4180720F, 3, "ARM720T, revision 0xF"},
        {0x41807400, 4, "ARM740T"},
        {0x41007400, 4, "ARM740T, ARM7 format without the variant bit"},
        {0x41009400, 5, "ARM940T"},
        {0x41049401, 5, "ARM940T, variant 4"},

        // Edge cases of the first-match walk.
        {0x41269260, 6, "ARM926EJ-S of variant 2: row 6, not the ARMv5TEJ row"},
        {0x4116926F, 6, "ARM926EJ-S of another variant and revision: row 6, not the ARMv5TEJ row"},
        {0x56251311, 12, "Marvell variant 2, arch 5, part 0x131: row 12, not row 15"},
        {0x56056931, 10, "Marvell variant 0, part 0x690 to 0x69F"},
        {0x56158040, 11, "Marvell variant 1, part 0x800 to 0x8FF"},
        {0x560F5815, 18, "Marvell PJ4, architecture 0xF"},
        {0x41129200, 14, "ARM variant 1, ARMv4T, part 0x920: passes rows 1 to 13"},
        {0xFFFFFFFF, 18, "architecture 0xF, all other bits set"},
        {0x511F04D0, 18, "architecture 0xF of another implementer"},
        {0x4107B360, 17, "ARM architecture 7, part 0xB36"},
        {0x4107C000, 19, "ARMv6 part outside 0xB00 to 0xBFF: no handling"},
        {0x41807100, 7, "ARM7 format that rows 2 to 6 do not take"},
        {0x41807A00, 7, "ARM7 format, part 0x7A0"},
        {0x54007100, 7, "ARM7 format of another implementer"},
        {0x41007100, 2, "ARM7 format, part 0x700 to 0x71F"},
        {0x41000100, 1, "pre-ARM7 ID format"},
        {0x41560300, 1, "pre-ARM7 ID format, other bits set"},
        {0x66FF526F, 13, "FA526 with the masked-out bits changed"},
        {0x4D011230, 19, "implementer 0x4D, ARMv4, bits [15:12] not 7: no handling"},
        {0x4D011234, 19, "implementer 0x4D, ARMv4, another revision: no handling"},
        {0x00000000, 19, "all zero: only the catch-all row"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matching_row(c.midr), c.row) << c.what << " (MIDR " << std::hex << c.midr << ")";
}

}  // namespace
}  // namespace kelvo::test
