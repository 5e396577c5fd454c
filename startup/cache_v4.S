@ Cache and MMU routines of the MMU cores before the CPUID scheme: ARMv4, ARMv5 (ARM720T,
@ ARM926EJ-S, StrongARM, Marvell), Faraday FA526 and ARMv6. Reached only through the slots of
@ cpu_cache_table; the register rules are those of cache_table.S.

#include "startup_asm.inc"

@ Section attribute of the flat map: write-back cacheable.
        .equ section_attr_v4,           section_type | section_b | section_c | section_bit4
@ clean_dcache_by_reading: what it reads on a core without a cache type register, and the
@ amount and step for the smallest size and line-length fields of one.
        .equ read_size_without_ctr,     0x10000
        .equ read_step_without_ctr,     32
        .equ read_size_smallest,        0x400           @ twice a 512-byte data cache
        .equ line_length_smallest,      8

        .section .startup.cache_on, "ax", %progbits

@ ARMv6: alignment checks off and the unaligned access model on, then as ARMv4.
routine enable_caches_mmu_v6
        mrc p15, 0, r0, c1, c0, 0               @ read SCTLR
        bic r0, r0, #sctlr_a
        orr r0, r0, #sctlr_u
        mcr p15, 0, r0, c1, c0, 0               @ write SCTLR
end_routine enable_caches_mmu_v6
        @ falls through

routine enable_caches_mmu_v4
        mov r11, lr
        mov r2, #section_attr_v4
        bl build_flat_section_map
        mov r0, #0
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mcr p15, 0, r0, c8, c7, 0               @ invalidate I and D TLBs
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        orr r0, r0, #(sctlr_i | sctlr_rr)
        orr r0, r0, #(sctlr_p | sctlr_d)
        bl mmu_switch_on_tail
        mov r0, #0
        mcr p15, 0, r0, c8, c7, 0               @ invalidate I and D TLBs
        mov pc, r11
end_routine enable_caches_mmu_v4

routine enable_caches_fa526
        mov r11, lr
        mov r2, #section_attr_v4
        bl build_flat_section_map
        mov r0, #0
        mcr p15, 0, r0, c7, c7, 0               @ invalidate I and D caches
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mcr p15, 0, r0, c8, c7, 0               @ invalidate I and D TLBs
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        orr r0, r0, #sctlr_i
        bl mmu_switch_on_tail
        mov r0, #0
        mcr p15, 0, r0, c8, c7, 0               @ invalidate I and D TLBs
        mov pc, r11
end_routine enable_caches_fa526

        .section .startup.cache_off, "ax", %progbits

@ The control register is written first; the I bit stays as it was.
routine disable_caches_mmu_v4
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        bic r0, r0, #(sctlr_m | sctlr_c | sctlr_w)
        mcr p15, 0, r0, c1, c0, 0               @ write control register: MMU, D cache off
        mov r0, #0
        mcr p15, 0, r0, c7, c7, 0               @ invalidate I and D caches
        mcr p15, 0, r0, c8, c7, 0               @ invalidate I and D TLBs
        mov pc, lr
end_routine disable_caches_mmu_v4

@ Cleaning routines: kdest, r0 = range start, r1 = range end, r9 = MIDR. The range is not
@ used here: each cleans the whole cache. While caches_deferred is set the stage has not
@ switched the caches on, and there is nothing of its own to clean.

routine clean_dcache_v6
        mov r0, #0
        tst kdest, #caches_deferred
        mcreq p15, 0, r0, c7, c14, 0            @ clean and invalidate entire D cache
        mcr p15, 0, r0, c7, c5, 0               @ invalidate entire I cache
        mcreq p15, 0, r0, c7, c15, 0            @ clean and invalidate entire unified cache
        mcr p15, 0, r0, c7, c10, 4              @ data synchronisation barrier
        mov pc, lr
end_routine clean_dcache_v6

routine clean_dcache_fa526
        tst kdest, #caches_deferred
        movne pc, lr
        mov r0, #0
        mcr p15, 0, r0, c7, c14, 0              @ clean and invalidate entire D cache
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mov pc, lr
end_routine clean_dcache_fa526

routine clean_dcache_test_loop
        tst kdest, #caches_deferred
        movne pc, lr
1:      mrc p15, 0, APSR_nzcv, c7, c14, 3       @ test, clean and invalidate D cache
        bne 1b                                  @ Z set: no dirty line left
        mov r0, #0
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mov pc, lr
end_routine clean_dcache_test_loop

@ Cores without a clean operation: reading twice the data cache's size of other memory makes
@ the cache evict, and so write back, every dirty line. A read that hits a dirty line evicts
@ nothing, and the invalidation at the end then drops that line: so the reads must stay off
@ the range being cleaned, which holds the lines that must reach memory (a moved copy of the
@ image, written just now, or the decompressed kernel). They cover the size bytes from this
@ code up, as long as those do not reach the range; otherwise the size bytes right below
@ the range (after a self-move: the kernel's room and the image as loaded, below its copy),
@ unless they would reach below the memory base (kdest - kernel_offset): a kernel smaller
@ than the window less 32 KiB leaves the reads at this code.
routine clean_dcache_by_reading
        tst kdest, #caches_deferred
        movne pc, lr
        mrc p15, 0, r10, c0, c0, 1              @ read cache type register
        cmp r10, r9                             @ reads as MIDR when the core has none
        moveq r11, #read_size_without_ctr
        moveq r12, #read_step_without_ctr
        beq 1f
        mov r3, r10, lsr #ctr_dsize_shift
        and r3, r3, #ctr_dsize_mask
        mov r11, #read_size_smallest
        mov r11, r11, lsl r3                    @ twice the D cache size...
        tst r10, #ctr_dm
        addne r11, r11, r11, lsr #1             @ ...half as much again with the M bit
        mov r3, r10, lsr #ctr_dlen_shift
        and r3, r3, #ctr_dlen_mask
        mov r12, #line_length_smallest
        mov r12, r12, lsl r3                    @ line length
1:      mov r3, pc
        bic r3, r3, #63                         @ the window from this code up...
        sub r9, r0, r3
        cmp r9, r11
        blo 2f                                  @ ...unless the range starts inside it
        sub r9, r3, r0
        sub r10, r1, r0
        cmp r9, r10
        bhs 3f                                  @ ...or it starts inside the range
2:      subs r9, r0, r11                        @ then right below the range, where that
        blo 3f                                  @ stays at or above the memory base
        bic r9, r9, #63
        sub r10, kdest, #kernel_offset
        cmp r9, r10
        movhs r3, r9
3:      add r11, r11, r3
4:      ldr r10, [r3], r12
        cmp r3, r11
        blo 4b
        mov r0, #0
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c6, 0               @ invalidate D cache
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mov pc, lr
end_routine clean_dcache_by_reading
