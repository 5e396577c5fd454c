@ A tiny guest for the plugin's own test. It mimics the boot image's self-move: it runs, copies
@ itself 1 MiB up, resumes in the copy at `anchor` and ends the run by semihosting. The test
@ knows exactly how many instructions lie between any two points (see test-tcg-count.sh).

    .syntax unified
    .arm
    .text
    .global _start
_start:
    mov r0, #0
    mov r1, #0
    mov r11, #0                 @ r11: 0 in the image as loaded, 1 in the copy
anchor:
    adr r4, _start
    cmp r11, #0
    bne moved
    add r5, r4, #0x100000
    mov r6, #32                 @ words to copy: the whole guest and its literal pool
1:  ldr r7, [r4], #4
    str r7, [r5], #4
    subs r6, r6, #1
    bne 1b
    mov r11, #1
    sub r5, r5, #128
    add r5, r5, #(anchor - _start)
    bx r5
moved:
    mov r0, #0x18               @ SYS_EXIT
    ldr r1, =0x20026            @ ADP_Stopped_ApplicationExit: status 0
    svc 0x123456
    .ltorg
