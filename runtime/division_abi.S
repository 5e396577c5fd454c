@ The ARM run-time ABI's 64-bit division entries. They return the quotient in r0:r1 and the
@ remainder in r2:r3, which no C++ function can express: each passes the C++ division a stack
@ slot for the remainder and loads the slot into r2:r3 afterwards.

#include "asm_routine.inc"

        .syntax unified
        .arm

@ One entry: calls `divide` (numerator r0:r1, denominator r2:r3, &remainder) and returns its
@ quotient in r0:r1 and the remainder in r2:r3. Keeps r4-r11 and sp; changes r12, lr and the
@ flags.
        .macro divmod_entry name, divide
        .section .text.\name, "ax", %progbits
        .balign 4
        hidden_routine \name
        push    {r4, lr}                @ r4 only pads the frame to keep sp 8-byte aligned
        sub     sp, sp, #16             @ [sp]: fifth argument word; [sp, #8]: remainder
        add     r12, sp, #8
        str     r12, [sp]
        bl      \divide
        ldr     r2, [sp, #8]
        ldr     r3, [sp, #12]
        add     sp, sp, #16
        pop     {r4, pc}
        end_routine \name
        .endm

@ __aeabi_uldivmod: unsigned 64-bit division. In: r0:r1 numerator, r2:r3 denominator (low
@ word first); a zero denominator halts in report_divide_by_zero.
        divmod_entry __aeabi_uldivmod, divide_u64

@ __aeabi_ldivmod: signed 64-bit division, truncating towards zero; the remainder has the
@ numerator's sign. In and out as __aeabi_uldivmod.
        divmod_entry __aeabi_ldivmod, divide_s64

        .section .note.GNU-stack, "", %progbits
