@ The test kernel's first bytes: its header and the entry that every loader jumps to.
@
@ The kernel is entered at its first byte, wherever it lies, in ARM state. Nothing may touch
@ memory before the hand-over registers and the state they describe are saved, and nothing
@ may write into the kernel's own image at all: its CRC32 covers every byte of it. So the
@ stack grows down from the kernel's first byte, into the memory below it that the boot
@ image leaves to the kernel (the kernel lies 0x8000 above the memory base on every path).

#include "startup/system_registers.h"

    .syntax unified
    .arm
    .section .text.entry, "ax"

    .global kernel_start
    .type   kernel_start, %function
kernel_start:
    b       kernel_entry
    .ascii  "KTK1"                          @ header magic; the finishing step checks it
kernel_size_word:
    .word   0                               @ whole image in bytes, stored by the finishing step
kernel_crc_word:
    .word   0                               @ CRC32 of the image with this word as zero, likewise

@ kernel_entry: r0, r1, r2 as the loader handed them over; builds the entry record on the new
@ stack and calls kernel_main with it. Never returns.
@ Record (ascending addresses): r0, r1, r2, cpsr, entry address, system control register.
kernel_entry:
    mrs     r3, cpsr
    adr     r4, kernel_start
    and     r5, r3, #mode_mask
    cmp     r5, #mode_hyp                   @ Hyp mode: its own control register matters
    mrceq   p15, 4, r6, c1, c0, 0           @ read HSCTLR
    mrcne   p15, 0, r6, c1, c0, 0           @ read SCTLR
    mov     sp, r4
    stmfd   sp!, {r0-r4, r6}
    mov     r0, sp
    bl      kernel_main
1:  b       1b
    .size   kernel_start, . - kernel_start
