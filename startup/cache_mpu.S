@ Cache routines of the protection-unit cores: ARM940T and ARM946E-S (separate instruction and
@ data regions) and ARM740T (one unified region set and cache). Region 7 covers all 4 GiB and
@ is the only cacheable, bufferable and accessible one. Reached only through the slots of
@ cpu_cache_table; the register rules are those of cache_table.S.

#include "startup_asm.inc"

        .section .startup.cache_on, "ax", %progbits

routine enable_caches_mpu94x
        mov r0, #(mpu_region_size_4gib | mpu_region_enable)
        mcr p15, 0, r0, c6, c7, 0               @ write data protection region 7
        mcr p15, 0, r0, c6, c7, 1               @ write instruction protection region 7
        mov r0, #mpu_region7
        mcr p15, 0, r0, c2, c0, 0               @ write data cacheable bits
        mcr p15, 0, r0, c2, c0, 1               @ write instruction cacheable bits
        mcr p15, 0, r0, c3, c0, 0               @ write write-buffer (bufferable) bits
        mov r0, #mpu_region7_full_access
        mcr p15, 0, r0, c5, c0, 1               @ write instruction access permissions
        mcr p15, 0, r0, c5, c0, 0               @ write data access permissions
        mov r0, #0
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c6, 0               @ invalidate D cache
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        orr r0, r0, #(sctlr_m | sctlr_c | sctlr_w | sctlr_d)
        orr r0, r0, #sctlr_i
        mcr p15, 0, r0, c1, c0, 0               @ write control register: protection unit, caches on
        mov r0, #0
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c6, 0               @ invalidate D cache
        mov pc, lr
end_routine enable_caches_mpu94x

routine enable_caches_mpu74x
        mov r0, #(mpu_region_size_4gib | mpu_region_enable)
        mcr p15, 0, r0, c6, c7, 0               @ write protection region 7
        mov r0, #mpu_region7
        mcr p15, 0, r0, c2, c0, 0               @ write cacheable bits
        mcr p15, 0, r0, c3, c0, 0               @ write bufferable bits
        mov r0, #mpu_region7_full_access
        mcr p15, 0, r0, c5, c0, 0               @ write access permissions
        mov r0, #0
        mcr p15, 0, r0, c7, c0, 0               @ invalidate unified cache
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        orr r0, r0, #(sctlr_m | sctlr_c | sctlr_w)
        mcr p15, 0, r0, c1, c0, 0               @ write control register: protection unit, cache on
        mov r0, #0
        mcr p15, 0, r0, c7, c0, 0               @ invalidate unified cache
        mov pc, lr
end_routine enable_caches_mpu74x

        .section .startup.cache_off, "ax", %progbits

routine disable_caches_mpu94x
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        bic r0, r0, #(sctlr_m | sctlr_c | sctlr_w)
        mcr p15, 0, r0, c1, c0, 0               @ write control register: protection unit, D cache off
        mov r0, #0
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mcr p15, 0, r0, c7, c6, 0               @ invalidate D cache
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mov pc, lr
end_routine disable_caches_mpu94x

routine disable_caches_mpu74x
        mrc p15, 0, r0, c1, c0, 0               @ read control register
        bic r0, r0, #(sctlr_m | sctlr_c | sctlr_w)
        mcr p15, 0, r0, c1, c0, 0               @ write control register: protection unit, cache off
        mov r0, #0
        mcr p15, 0, r0, c7, c0, 0               @ invalidate unified cache
        mov pc, lr
end_routine disable_caches_mpu74x

@ Every line by index, segments 7 to 0 and indices 63 to 0: each dirty line is written back
@ before it is discarded.
routine clean_dcache_mpu94x
        tst kdest, #caches_deferred
        movne pc, lr
        mov r10, #(7 << dcache_segment_shift)
1:      mov r11, #(63 << dcache_index_shift)
2:      orr r12, r11, r10
        mcr p15, 0, r12, c7, c14, 2             @ clean and invalidate D line by index
        subs r11, r11, #(1 << dcache_index_shift)
        bhs 2b
        subs r10, r10, #(1 << dcache_segment_shift)
        bhs 1b
        mov r0, #0
        mcr p15, 0, r0, c7, c5, 0               @ invalidate I cache
        mcr p15, 0, r0, c7, c10, 4              @ drain write buffer
        mov pc, lr
end_routine clean_dcache_mpu94x

@ The ARM740T cache is write-through: invalidating it is the whole of the cleaning.
routine clean_cache_mpu74x
        tst kdest, #caches_deferred
        movne pc, lr
        mov r0, #0
        mcr p15, 0, r0, c7, c0, 0               @ invalidate unified cache
        mov pc, lr
end_routine clean_cache_mpu74x
