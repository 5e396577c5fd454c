@ The few pieces of the start-up routines' self-test that only assembly can do. QEMU enters the
@ self-test (at tests/target_selftest/selftest_entry.S) in Supervisor mode, or in Hyp mode on a
@ board with the virtualization extensions.

#include "startup/system_registers.h"

        .syntax unified
        .arm
        .text

@ void run_routine(routine_call* call)
@ Runs one processor-level routine of the start-up stage with every register from r0 to r12
@ taken from call->in, as the stage calls it (a branch with link, no stack), and records r0 to
@ r12, sp, CPSR and SPSR as the routine leaves them. The caller's own registers and stack
@ come back from save slots of their own, so that a routine that breaks its register
@ contract is reported, not fatal. Layout of routine_call: selftest.cpp.
        .equ call_in,           4
        .equ call_out,          0x38
        .equ call_sp_before,    0x6C
        .equ call_sp_after,     0x70
        .equ call_cpsr_before,  0x74
        .equ call_cpsr_after,   0x78
        .equ call_spsr_before,  0x7C
        .equ call_spsr_after,   0x80

        .global run_routine
        .type   run_routine, %function
run_routine:
        push    {r4-r11, lr}
        str     r0, saved_call
        str     sp, saved_sp
        str     sp, [r0, #call_sp_before]
        mrs     r1, cpsr
        str     r1, [r0, #call_cpsr_before]
        mrs     r1, spsr
        str     r1, [r0, #call_spsr_before]
        ldr     r1, [r0]
        str     r1, routine_address
        add     lr, r0, #call_in
        ldmia   lr, {r0-r12}
        adr     lr, 1f
        ldr     pc, routine_address
1:      str     r0, saved_r0
        ldr     r0, saved_call
        add     r0, r0, #(call_out + 4)
        stmia   r0, {r1-r12}
        ldr     r0, saved_call
        ldr     r1, saved_r0
        str     r1, [r0, #call_out]
        str     sp, [r0, #call_sp_after]
        mrs     r1, cpsr
        str     r1, [r0, #call_cpsr_after]
        mrs     r1, spsr
        str     r1, [r0, #call_spsr_after]
        ldr     sp, saved_sp
        pop     {r4-r11, pc}
saved_call:     .word 0
saved_sp:       .word 0
saved_r0:       .word 0
routine_address: .word 0
        .size   run_routine, . - run_routine

@ void leave_hyp_for_svc(): from Hyp mode to Supervisor mode on the same stack, interrupts
@ and asynchronous aborts masked, by an exception return. Supervisor mode has an sp and an lr
@ of its own, so both are carried across in r1 and r2.
        .global leave_hyp_for_svc
        .type   leave_hyp_for_svc, %function
leave_hyp_for_svc:
        mrs     r0, cpsr
        bic     r0, r0, #mode_mask
        orr     r0, r0, #(mode_svc | psr_i | psr_f)
        orr     r0, r0, #psr_a
        msr     spsr_cxsf, r0
        adr     r0, 1f
        msr     elr_hyp, r0
        mov     r1, sp
        mov     r2, lr
        eret
1:      mov     sp, r1
        bx      r2
        .size   leave_hyp_for_svc, . - leave_hyp_for_svc

@ std::uint32_t hypercall(number, value): the hypercall itself, as the helper's callers make it.
        .global hypercall
        .type   hypercall, %function
hypercall:
        hvc     #0
        bx      lr
        .size   hypercall, . - hypercall

@ Reached in Hyp mode through hvc_run_in_hyp: HVBAR back to the caller in r0.
        .global hyp_read_hvbar
        .type   hyp_read_hvbar, %function
hyp_read_hvbar:
        mrc     p15, 4, r0, c12, c0, 0          @ read HVBAR
        eret
        .size   hyp_read_hvbar, . - hyp_read_hvbar

@ A second Hyp vector table for hypercall 0 to point HVBAR at; its Hyp-trap entry serves the
@ helper's hypercalls as hyp_helper_vectors does.
        .balign 32
        .global alternate_hyp_vectors
        .type   alternate_hyp_vectors, %object
alternate_hyp_vectors:
        .rept 5
        b       .
        .endr
        b       hyp_helper_call
        b       .
        b       .
        .size   alternate_hyp_vectors, . - alternate_hyp_vectors

        .section .note.GNU-stack, "", %progbits
