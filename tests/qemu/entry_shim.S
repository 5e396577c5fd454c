@ A boot loader that enters the boot image in another processor mode: QEMU starts this shim as
@ it starts a kernel, and the runner (run_boot_case.py, "shim=NAME") puts the image right
@ behind it in the same file. The shim switches to ENTRY_MODE with IRQ and FIQ unmasked, so
@ that the kernel's Supervisor mode and masks can only come from the image, and goes on into
@ the image with r0 to r2 as QEMU handed them over.
@
@ User mode needs more: the image asks a debug monitor for Supervisor mode (semihosting
@ operation 0x17 through SVC 0x123456), and QEMU does not answer that call. Under -semihosting
@ an SVC from User mode is an ordinary exception (QEMU takes the SVC vector, in an empty
@ flash on virt), and with -semihosting-config userspace=on QEMU stops with "Unsupported
@ SemiHosting SWI 0x17". So the User-mode shim brings a stand-in monitor: its vector table
@ (VBAR, so ARMv7 cores only) answers that call, and only that call, by returning to the
@ caller in Supervisor mode; any other exception ends the run with exit code 1.
@
@ Assembled for ARMv4 like the start-up stage, once per mode, with ENTRY_MODE one of the mode
@ macros of startup/system_registers.h (tests/qemu/CMakeLists.txt).

#include "startup/system_registers.h"

        .syntax unified
        .arm

        .equ semihosting_call,  0x123456
        .equ semihosting_enter_svc, 0x17
        .equ semihosting_write0, 0x04
        .equ semihosting_exit,  0x18
        .equ exit_failure,      0x20023

        .section .text.shim, "ax", %progbits
        .global entry_shim
entry_shim:
.if ENTRY_MODE == mode_usr
        adr r3, monitor_vectors
        mcr p15, 0, r3, c12, c0, 0              @ write VBAR: the stand-in monitor's vectors
.endif
        mrs r3, cpsr
        bic r3, r3, #(mode_mask | psr_i | psr_f)
        orr r3, r3, #ENTRY_MODE
        msr cpsr_c, r3
        b boot_image

.if ENTRY_MODE == mode_usr
        .balign 32
monitor_vectors:
        b unexpected_exception                  @ reset
        b unexpected_exception                  @ undefined instruction
        b supervisor_call
        b unexpected_exception                  @ prefetch abort
        b unexpected_exception                  @ data abort
        b unexpected_exception                  @ not used
        b unexpected_exception                  @ IRQ
        b unexpected_exception                  @ FIQ

@ In Supervisor mode now, with IRQ masked by the exception: returning to lr with a plain move
@ continues the caller in this mode, which is what the call asks for.
supervisor_call:
        ldr r3, [lr, #-4]
        bic r3, r3, #0xFF000000                 @ the SVC's immediate
        ldr r12, svc_immediate
        cmp r3, r12
        cmpeq r0, #semihosting_enter_svc
        moveq pc, lr
unexpected_exception:
        mov r0, #semihosting_write0
        adr r1, unexpected_message
        svc semihosting_call
        mov r0, #semihosting_exit
        ldr r1, exit_code
        svc semihosting_call
1:      b 1b
svc_immediate:
        .word semihosting_call
exit_code:
        .word exit_failure
unexpected_message:
        .asciz "entry shim: an exception other than the call for Supervisor mode\n"
.endif

@ The image follows at the next 32-byte boundary, so that its offsets keep their alignment
@ (the runner finds the self-move's copy by them; Hyp vector tables need it).
        .balign 32
boot_image:

        .section .note.GNU-stack, "", %progbits
