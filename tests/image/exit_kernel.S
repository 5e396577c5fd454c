@ The smallest kernel an image can carry: it checks the hand-over it can see for itself and
@ ends QEMU through semihosting with a code that says what was wrong (0: nothing).
@   bit 0: r0 was not 0     bit 1: MMU/protection unit or data cache still on

        .syntax unified
        .arm
        .section .text.start, "ax", %progbits
        .global kernel_start
kernel_start:
        mov r3, #0
        cmp r0, #0
        orrne r3, r3, #1
        mrc p15, 0, r4, c1, c0, 0               @ read control register
        tst r4, #0x5                            @ M, C
        orrne r3, r3, #2
        adr r1, exit_block
        str r3, [r1, #4]
        mov r0, #0x20                           @ SYS_EXIT_EXTENDED
        svc 0x123456
1:      b 1b
exit_block:
        .word 0x20026, 0                        @ ADP_Stopped_ApplicationExit, code
        @ Something for the decompressor to do.
        .rept 256
        .ascii "kernel body, kernel body, kernel body, kernel body. "
        .endr
