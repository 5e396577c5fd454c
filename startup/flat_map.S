@ The identity section map that MMU cores need before their data cache can be on, and the
@ common MMU switch-on step of the ARMv4/v5 style cores.

#include "startup_asm.inc"

@ Every core runs this file, so the assembler takes only ARMv4 instructions here, and the
@ alignment padding in mmu_switch_on_tail is ARMv4's no-operation (mov r0, r0) instead of the
@ ARMv6K hint that an ARMv7 assembly would pad with.
        .arch armv4

@ The table lies on a multiple of its own size, as TTBR0 needs it.
        .equ table_alignment_shift,     14
        .if (1 << table_alignment_shift) - flat_section_table_size
        .error "table_alignment_shift must be log2 of flat_section_table_size"
        .endif
        .equ section_count,             flat_section_table_size / 4
        .equ window_alignment_shift,    18              @ the window on a multiple of 256 KiB
        .equ cacheable_window_size,     0x10000000

        .section .startup.cache_on, "ax", %progbits

@ build_flat_section_map: kdest, r2 = section attribute A (0x1E or 0x0E). Returns r3 = T, the
@ table's base for TTBR0. Writes the 16 KiB table below kdest and nothing else. Changes r0,
@ r1, r3, r5, r9, r12 and the flags; keeps r2, r10 and r11. The image's code lies between
@ code_section_start and code_end (image.ld.S).
routine build_flat_section_map
        sub r3, kdest, #flat_section_table_size
        mov r3, r3, lsr #table_alignment_shift
        mov r3, r3, lsl #table_alignment_shift  @ T
        mov r9, r3, lsr #window_alignment_shift
        mov r9, r9, lsl #window_alignment_shift @ W: the cacheable window starts at or below T
        mov r1, r3
        mov r12, #0                             @ base of the section being written
1:      orr r5, r12, #section_ap_full
        orr r5, r5, #section_type
        subs r0, r12, r9
        movlo r0, #cacheable_window_size        @ below the window
        cmp r0, #cacheable_window_size          @ a window in the top 256 MiB ends at 4 GiB
        orrlo r5, r5, r2
        orrhs r5, r5, #section_bit4
        str r5, [r1], #4
        adds r12, r12, #(1 << section_shift)
        bne 1b
        @ Every section that holds code run with the MMU on must be cached and executable
        @ wherever the window lies (outside it ARMv7 marks sections execute-never): from the
        @ start-up code to the last compiled routine, and at least up to the section after
        @ this routine's own. None past the last section: that word would lie beyond the table.
        adr r1, flat_map_code_range
        ldmia r1, {r0, r12}
        add r0, r0, r1
        add r12, r12, r1
        sub r12, r12, #1
        mov r0, r0, lsr #section_shift          @ the first section that holds code
        mov r12, r12, lsr #section_shift        @ the last one
        mov r9, pc, lsr #section_shift
        add r9, r9, #1
        cmp r12, r9
        movlo r12, r9
        orr r5, r2, #section_ap_full
1:      cmp r0, #section_count
        movhs pc, lr
        orr r1, r5, r0, lsl #section_shift
        str r1, [r3, r0, lsl #2]
        add r0, r0, #1
        cmp r0, r12
        bls 1b
        mov pc, lr
flat_map_code_range:
        .word code_section_start - flat_map_code_range
        .word code_end - flat_map_code_range
end_routine build_flat_section_map

@ mmu_switch_on_tail: r0 = control value, r3 = T. Switches the MMU on over the flat map.
@ Changes r0 and r1.
routine mmu_switch_on_tail
        orr r0, r0, #(sctlr_m | sctlr_c | sctlr_w)
        mcr p15, 0, r3, c2, c0, 0               @ write TTBR0
        mov r1, #dacr_all_manager
        mcr p15, 0, r1, c3, c0, 0               @ write DACR: all domains manager
        b 1f
        @ The switch-on, its read-back and the return lie in one aligned block, fetched
        @ together, so nothing between the write and the return is fetched half-translated.
        .balign 32
1:      mcr p15, 0, r0, c1, c0, 0               @ write control register: MMU on
        mrc p15, 0, r0, c1, c0, 0               @ read control register back
        sub pc, lr, r0, lsr #32                 @ return once the read has completed
end_routine mmu_switch_on_tail
