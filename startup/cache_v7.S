@ Cache and MMU routines of the cores that identify themselves through the CPUID scheme
@ (ARMv7 and later). Reached only through the slots of cpu_cache_table; the register rules
@ are those of cache_table.S. On the UEFI path the switch-off and cleaning routines may run
@ in Hyp mode, where they act on the same PL1 registers and maintenance operations.

#include "startup_asm.inc"

@ Section attribute of the flat map: normal write-back memory, executable.
        .equ section_attr_v7,           section_type | section_b | section_c

@ The CP15 barrier operations below need SCTLR.CP15BEN; a firmware may have left it clear.
        .macro enable_cp15_barriers tmp
        mrc p15, 0, \tmp, c1, c0, 0             @ read SCTLR
        tst \tmp, #sctlr_cp15ben
        orreq \tmp, \tmp, #sctlr_cp15ben
        mcreq p15, 0, \tmp, c1, c0, 0           @ write SCTLR
        moveq \tmp, #0
        mcreq p15, 0, \tmp, c7, c5, 4           @ instruction synchronisation barrier
        .endm

        .section .startup.cache_on, "ax", %progbits

@ Without a virtual memory system (ID_MMFR0[3:0] = 0) the caches come on under the default
@ memory map and no table is written.
routine enable_caches_mmu_v7
        mov r11, lr
        enable_cp15_barriers r0
        mrc p15, 0, r10, c0, c1, 4              @ read ID_MMFR0
        ands r10, r10, #id_mmfr0_vmsa_mask      @ r10 = 0 without VMSA
        movne r2, #section_attr_v7
        blne build_flat_section_map
        mov r0, #0
        mcr p15, 0, r0, c7, c10, 4              @ data synchronisation barrier
        cmp r10, #0
        mcrne p15, 0, r0, c8, c7, 0             @ invalidate entire unified TLB
        mrc p15, 0, r0, c1, c0, 0               @ read SCTLR
        bic r0, r0, #sctlr_tre
        orr r0, r0, #(sctlr_i | sctlr_rr)
        orr r0, r0, #(sctlr_c | sctlr_w | sctlr_p | sctlr_cp15ben)
        bic r0, r0, #sctlr_a
        orr r0, r0, #sctlr_u
        beq 1f
        orr r0, r0, #sctlr_m
        mcr p15, 0, r3, c2, c0, 0               @ write TTBR0
        mov r1, #dacr_domain0_client
        mcr p15, 0, r1, c3, c0, 0               @ write DACR: domain 0 client, the rest manager
        mrc p15, 0, r1, c2, c0, 2               @ read TTBCR
        bic r1, r1, #ttbcr_eae
        bic r1, r1, #(ttbcr_n_mask | ttbcr_pd0)
        mcr p15, 0, r1, c2, c0, 2               @ write TTBCR: short descriptors, all via TTBR0
1:      mov r1, #0
        mcr p15, 0, r1, c7, c5, 4               @ instruction synchronisation barrier
        mcr p15, 0, r0, c1, c0, 0               @ write SCTLR
        mrc p15, 0, r0, c1, c0, 0               @ read SCTLR back
        mcr p15, 0, r1, c7, c5, 4               @ instruction synchronisation barrier
        mov pc, r11
end_routine enable_caches_mmu_v7

        .section .startup.cache_off, "ax", %progbits

routine disable_caches_mmu_v7
        mrc p15, 0, r0, c1, c0, 0               @ read SCTLR
        bic r0, r0, #(sctlr_m | sctlr_c)
        mcr p15, 0, r0, c1, c0, 0               @ write SCTLR: MMU and D cache off
        mov r0, #0
        mcr p15, 0, r0, c8, c7, 0               @ invalidate entire unified TLB
        mcr p15, 0, r0, c7, c5, 6               @ invalidate all branch predictors
        mcr p15, 0, r0, c7, c10, 4              @ data synchronisation barrier
        mcr p15, 0, r0, c7, c5, 4               @ instruction synchronisation barrier
        mov pc, lr
end_routine disable_caches_mmu_v7

@ clean_dcache_v7: kdest, r0 = start, r1 = end (exclusive; 0 = the end of the address space).
@ Cleans by line over the range, or the whole data cache where the core reports that
@ operation; with caches_deferred set only the instruction cache is invalidated.
routine clean_dcache_v7
        enable_cp15_barriers r10
        tst kdest, #caches_deferred
        bne 3f
        mrc p15, 0, r10, c0, c1, 5              @ read ID_MMFR1
        tst r10, #id_mmfr1_l1_harvard_mask      @ whole-cache operations of the L1 Harvard cache
        movne r10, #0
        mcrne p15, 0, r10, c7, c14, 0           @ clean and invalidate entire D cache
        bne 3f
        cmp r1, r0
        beq 3f                                  @ an empty range cleans nothing
        cmp r1, #0                              @ end 0: up to the end of the address space
        cmpne r1, r0
        blo 3f                                  @ a reversed range cleans nothing
        mrc p15, 0, r10, c0, c0, 1              @ read CTR
        mov r10, r10, lsr #ctr_dminline_shift
        and r10, r10, #ctr_dminline_mask        @ DminLine: log2 of words per line
        mov r11, #4
        mov r11, r11, lsl r10                   @ line size in bytes
        sub r12, r11, #1
        bic r0, r0, r12
        sub r1, r1, #1
        bic r1, r1, r12                         @ the line holding the last byte: no wrap past it
1:      mcr p15, 0, r0, c7, c14, 1              @ clean and invalidate D line by MVA to PoC
        cmp r0, r1
        addlo r0, r0, r11
        blo 1b
3:      mov r10, #0
        mcr p15, 0, r10, c7, c10, 4             @ data synchronisation barrier
        mcr p15, 0, r10, c7, c5, 0              @ invalidate entire I cache
        mcr p15, 0, r10, c7, c10, 4             @ data synchronisation barrier
        mcr p15, 0, r10, c7, c5, 4              @ instruction synchronisation barrier
        mov pc, lr
end_routine clean_dcache_v7
