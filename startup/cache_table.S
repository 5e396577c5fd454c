@ Cache and MMU handling by processor: the three operations, the lookup by Main ID Register
@ and the processor table. Each operation finds the first row whose ((MIDR ^ id_value) &
@ id_mask) is 0 and runs that row's slot, a branch to the processor's routine or a return.
@
@   enable_caches   kdest (bit 0 clear)
@   disable_caches  kdest (bit 0 clear)
@   flush_caches    kdest, r0 = range start, r1 = range end (exclusive)
@
@ All three return to their caller through lr and may change r0-r3, r5, r9-r12 and the flags;
@ the lookup leaves the MIDR it read in r9 for the routines.
@
@ From dispatch_by_cpu_id on, this file and the switch-off, cleaning, kernel-entry and
@ hand-over sections that image.ld.S places behind it form one stretch, which uefi_handover
@ cleans to memory before the caches go off.

#include "startup_asm.inc"

@ The row's size and its slots' offsets are image_layout.h's.

        .section .startup.cache_table, "ax", %progbits

routine enable_caches
        mov r3, #enable_slot
        b dispatch_by_cpu_id
end_routine enable_caches

@ dispatch_by_cpu_id: r3 = slot offset within a row. Jumps to the slot with lr untouched, so
@ the slot's routine (or its own return) returns straight to the operation's caller.
routine dispatch_by_cpu_id
        mrc p15, 0, r9, c0, c0, 0               @ read MIDR
        adr r12, cpu_cache_table
1:      ldmia r12, {r10, r11}                   @ id_value, id_mask
        eor r10, r10, r9
        tst r10, r11
        addeq pc, r12, r3
        add r12, r12, #cpu_cache_row_size
        b 1b
end_routine dispatch_by_cpu_id

        .macro cache_slot target
        .ifc \target, none
        mov pc, lr
        .else
        b \target
        .endif
        .endm

        .macro cpu_cache_row id_value, id_mask, enable, disable, flush
0:      .word \id_value, \id_mask
        .if . - 0b - enable_slot
        .error "the enable slot must follow the two ID words"
        .endif
        cache_slot \enable
        cache_slot \disable
        cache_slot \flush
        .if (disable_slot - enable_slot - 4) | (flush_slot - disable_slot - 4) | (. - 0b - cpu_cache_row_size)
        .error "a row is the two ID words and the three slots, one instruction each"
        .endif
        .endm

        .balign 4
        .global cpu_cache_table
        .type cpu_cache_table, %object
cpu_cache_table:
        @              id_value    id_mask     enable_slot           disable_slot           flush_slot
        cpu_cache_row  0x41000000, 0xFF00F000, none,                 none,                  none                    @ ARM, pre-ARM7 ID format
        cpu_cache_row  0x41007000, 0xFFF8FE00, none,                 none,                  none                    @ ARM7 ID format, parts 0x700-0x71F
        cpu_cache_row  0x41807200, 0xFFFFFF00, enable_caches_mmu_v4, disable_caches_mmu_v4, none                    @ ARM720T
        cpu_cache_row  0x41007400, 0xFF00FF00, enable_caches_mpu74x, disable_caches_mpu74x, clean_cache_mpu74x      @ ARM740T
        cpu_cache_row  0x41009400, 0xFF00FF00, enable_caches_mpu94x, disable_caches_mpu94x, clean_dcache_mpu94x     @ ARM940T, ARM946E-S
        cpu_cache_row  0x41069260, 0xFF0FFFF0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_test_loop  @ ARM926EJ-S
        cpu_cache_row  0x00007000, 0x0000F000, none,                 none,                  none                    @ any ARM7 ID format
        cpu_cache_row  0x4401A100, 0xFFFFFFE0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_by_reading @ SA-110, SA-1100
        cpu_cache_row  0x6901B110, 0xFFFFFFF0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_by_reading @ SA-1110
        cpu_cache_row  0x56056900, 0xFFFFFF00, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_by_reading @ Marvell v0, parts 0x690-0x69F
        cpu_cache_row  0x56158000, 0xFFFFF000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_test_loop  @ Marvell v1, parts 0x800-0x8FF
        cpu_cache_row  0x56050000, 0xFF0F0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_test_loop  @ Marvell, architecture 5
        cpu_cache_row  0x66015261, 0xFF01FFF1, enable_caches_fa526,  disable_caches_mmu_v4, clean_dcache_fa526      @ Faraday FA526
        cpu_cache_row  0x00020000, 0x000F0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_by_reading @ ARMv4T
        cpu_cache_row  0x00050000, 0x000F0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_by_reading @ ARMv5TE
        cpu_cache_row  0x00060000, 0x000F0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_dcache_test_loop  @ ARMv5TEJ
        cpu_cache_row  0x0007B000, 0x000FF000, enable_caches_mmu_v6, disable_caches_mmu_v4, clean_dcache_v6         @ ARMv6, parts 0xB00-0xBFF
        cpu_cache_row  0x000F0000, 0x000F0000, enable_caches_mmu_v7, disable_caches_mmu_v7, clean_dcache_v7         @ CPUID scheme: ARMv7 and later
        cpu_cache_row  0x00000000, 0x00000000, none,                 none,                  none                    @ every other processor
        .size cpu_cache_table, . - cpu_cache_table

routine disable_caches
        mov r3, #disable_slot
        b dispatch_by_cpu_id
end_routine disable_caches

routine flush_caches
        mov r3, #flush_slot
        b dispatch_by_cpu_id
end_routine flush_caches
