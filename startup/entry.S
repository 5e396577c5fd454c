@ The start-up sequence of the boot-loader path, from the boot header's branch to the call of
@ the decompressor, and the table of link-time words it finds itself by. image.ld.S puts this
@ section first in the code section, at image offset 0x1000.
@
@ Layout matters here: the kernel may be decompressed over everything below adjust_got_words,
@ and a self-move copies from check_overlap (rounded down to 32 bytes) up to image_end, so
@ boot_entry, check_overlap and move_image_up come first, in that order, and everything that
@ runs or is read later lies at or above adjust_got_words.

#include "startup_asm.inc"

        .equ memory_base_mask,  0xF8000000
        .equ overlap_margin,    decompressor_heap_size + flat_section_table_size
        .equ semihosting_enter_svc, 0x17
        .equ semihosting_call,  0x123456

        .section .startup.entry, "ax", %progbits

@ boot_entry: the boot header's target. In: any mode, MMU off, r1 = machine number, r2 = the
@ boot loader's parameter block (r0 is not read). Never returns.
routine boot_entry
        mrs estatus, cpsr
        bl setup_hyp_helper                     @ keeps r1, r2 and estatus
        mov machnum, r1
        mov lparams, r2
        mrs r0, cpsr
        tst r0, #mode_low_bits
        bne 1f
        mov r0, #semihosting_enter_svc          @ User mode: ask the debug monitor for Supervisor
        svc semihosting_call
1:      enter_svc_mode r0, r1
        msr spsr_cxsf, estatus                  @ from here the SPSR says how the image was entered

        @ Memory base: the guess is the run address rounded down to 128 MiB, unless the boot
        @ loader's device tree says better. The RAM-start check runs before the global offset
        @ table is corrected, so libfdt's word for the stack guard is pointed at the guard's
        @ run address for the call and restored afterwards for the uniform correction.
        adr r0, sat_stack_top
        ldr r1, [r0]
        add sp, r0, r1
        bl libfdt_guard_slot_enter
        mov r5, r0
        mov r0, pc
        and r0, r0, #memory_base_mask
        mov r1, lparams
        bl find_ram_start
        mov r9, r0
        mov r0, r5
        bl libfdt_guard_slot_leave
        add kdest, r9, #kernel_offset

        @ Cache decision. A destination above this code but within the limit might put the
        @ translation table on the running image: defer the caches until the image has moved.
        ldr r0, sat_cache_limit
cache_limit_anchor:
        add r0, r0, pc
        mov r1, pc
        cmp kdest, r1
        bls 2f
        cmp kdest, r0
        orrlo kdest, kdest, #caches_deferred
        blo check_overlap
2:      bl enable_caches
end_routine boot_entry

@ check_overlap: does the decompressed kernel overwrite the running image? A moved copy
@ resumes here. Both tests use kdest with its caches_deferred bit.
routine check_overlap
        adr r0, sat_stack_top
        ldr r1, [r0]
        add sp, r0, r1
        ldr r1, [r0, #4]                        @ image_end, measured from the same word
        add r10, r0, r1
        read_payload_size r5, r0, r1
        add r0, sp, #overlap_margin
        cmp kdest, r0
        bhs adjust_got_words
        add r0, kdest, r5
        adr r1, adjust_got_words
        cmp r0, r1
        bls adjust_got_words
end_routine check_overlap

@ move_image_up: copy the image from check_overlap to image_end above the kernel's end, or
@ above the boot loader's device tree and RAM disk where the copy would lie on them, and
@ continue in the copy. In: r5 = kernel size, r10 = run address of image_end, sp = the
@ stack top.
routine move_image_up
        adr r11, check_overlap
        bic r11, r11, #31                       @ block start
        @ choose_move_place reads the tree with libfdt before the global offset table is
        @ corrected, as the RAM-start check does. Both calls keep r4 to r11.
        bl libfdt_guard_slot_enter
        mov r9, r0
        add r0, kdest, r5                       @ the kernel's end
        add r1, sp, #decompressor_heap_size
        sub r1, r1, r11                         @ the copy's span, up to its heap's end
        mov r2, lparams
        bl choose_move_place
        mov r5, r0
        mov r0, r9
        bl libfdt_guard_slot_leave
        mov r9, r5                              @ new place
        sub r12, r10, r11
        add r12, r12, #31
        bic r12, r12, #31                       @ length
        sub distance, r9, r11
        mrs r0, spsr
        and r0, r0, #mode_mask
        cmp r0, #mode_hyp
        bne 1f
        hyp_path_begin
        adr_far r0, hyp_helper_vectors          @ HVBAR must follow before the original is
        add r0, r0, distance                    @ overwritten by the copy
        bl hvc_write_hvbar
        hyp_path_end
1:      add lr, r11, r12                        @ source, from the top down
        add r9, r9, r12                         @ destination
        mov sp, r11                             @ sp holds the block start while copying;
2:      ldmdb lr!, {r0-r3, r5, r10-r12}         @ check_overlap sets it again in the copy
        stmdb r9!, {r0-r3, r5, r10-r12}
        cmp lr, sp
        bhi 2b
        mov r0, r9                              @ clean the copy with the room of its
        adr r1, sat_stack_top                   @ zero-filled area and stack
        ldr r2, [r1]
        add r1, r1, r2
        add r1, r1, distance
        bl flush_caches
        adr r0, check_overlap
        add pc, r0, distance
end_routine move_image_up

@ adjust_got_words: add the load offset to every word of the global offset table. The UEFI
@ hand-over joins here with kdest, lparams, machnum and sp set.
routine adjust_got_words
        adr r0, startup_address_table
        ldmia r0, {r1, r2, r3, r5, r10}         @ own link address, bss bounds, GOT bounds
        subs r0, r0, r1
        beq zero_bss_area
        add r2, r2, r0
        add r3, r3, r0
        add r5, r5, r0
        add r10, r10, r0
1:      cmp r5, r10
        ldrlo r1, [r5]
        addlo r1, r1, r0
        strlo r1, [r5], #4
        blo 1b
end_routine adjust_got_words

@ zero_bss_area: whole 16-byte rounds from r2 until r3 is reached; the last round may run up
@ to 12 bytes into the bottom of startup_stack, which holds nothing yet.
routine zero_bss_area
        mov r0, #0
        mov r1, #0
        mov r5, #0
        mov r10, #0
1:      stmia r2!, {r0, r1, r5, r10}
        cmp r2, r3
        blo 1b
end_routine zero_bss_area

@ run_decompressor: caches on if they were deferred, unpack the kernel at kdest with the heap
@ right above the stack, clean the kernel to memory, then enter it.
routine run_decompressor
        tst kdest, #caches_deferred
        beq 1f
        bic kdest, kdest, #caches_deferred
        bl enable_caches
1:      mov r0, kdest
        mov r1, sp
        add r2, sp, #decompressor_heap_size
        mov r3, machnum
        bl unpack_kernel_image
        read_payload_size r1, r0, r2
        mov r0, kdest
        add r1, kdest, r1
        bl flush_caches
        b kernel_entry
end_routine run_decompressor

@ The link-time words the stage finds itself by. Words 1 to 5 are link addresses (the load
@ offset is the table's run address less word 1); words 6 to 9 are distances, usable before
@ the load offset is known and in a moved copy alike.
        .macro address_word name, value
\name:  .word \value
        .endm

        .balign 4
        .global startup_address_table
        .type startup_address_table, %object
startup_address_table:
        address_word sat_self,          startup_address_table
        address_word sat_bss_start,     bss_start
        address_word sat_bss_end,       bss_end
        address_word sat_got_start,     global_offset_table
        address_word sat_got_end,       global_offset_table_end
        address_word sat_stack_top,     startup_stack_top - sat_stack_top
        address_word sat_image_end,     image_end - sat_stack_top
        address_word sat_cache_limit,   cache_decision_limit - (cache_limit_anchor + 8)
        address_word sat_size_word,     payload_size_word - sat_size_word
        .size startup_address_table, . - startup_address_table
