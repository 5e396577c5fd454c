@ A target self-test's first instruction: QEMU enters the raw binary here, at any address,
@ with the MMU off. Sets the stack to the binary's own stack and runs selftest_main, which ends
@ the run through semihosting.
        .syntax unified
        .arm
        .section .text.entry, "ax", %progbits
        .global selftest_entry
        .type   selftest_entry, %function
selftest_entry:
        adr     r0, stack_top_distance
        ldr     r1, stack_top_distance
        add     sp, r0, r1
        bl      selftest_main
1:      b       1b
stack_top_distance:
        .word   selftest_stack_top - stack_top_distance
        .size   selftest_entry, . - selftest_entry

        .section .note.GNU-stack, "", %progbits
