@ The hypervisor-mode helper: when the image is entered in Hyp mode, the start-up stage runs
@ in Supervisor mode but needs a way back into Hyp mode, to re-point HVBAR after a self-move
@ and to enter the kernel in Hyp mode. Outside Hyp mode setup_hyp_helper does nothing.
@
@ Hypercall convention (hvc #0 from a lower mode): r0 = number, r1 = value, result in r0.
@   0: HVBAR = value, return 0      1: continue at value in Hyp mode
@   other: return bad_hypercall_value

#include "startup_asm.inc"

        .equ hypercall_write_hvbar,     0
        .equ hypercall_run_in_hyp,      1
        .equ bad_hypercall_value,       0x0BADCA11

        .section .startup.hyp, "ax", %progbits

@ setup_hyp_helper: no arguments. In Hyp mode: neutral Hyp registers and hyp_helper_vectors
@ in HVBAR. Changes only r3 and the flags: the boot loader's r0 to r2 and estatus are left as
@ they were.
routine setup_hyp_helper
        mrs r3, cpsr
        and r3, r3, #mode_mask
        teq r3, #mode_hyp
        movne pc, lr
        hyp_path_begin
        adr r3, hyp_helper_vectors
        mcr p15, 4, r3, c12, c0, 0              @ write HVBAR
        mov r3, #0
        mcr p15, 4, r3, c1, c1, 0               @ write HCR: no traps, no virtualisation
        mcr p15, 4, r3, c1, c1, 2               @ write HCPTR
        mcr p15, 4, r3, c1, c1, 3               @ write HSTR
        mcr p15, 4, r3, c1, c0, 0               @ write HSCTLR: Hyp MMU and caches off, ARM exceptions
        mrc p15, 4, r3, c1, c1, 1               @ read HDCR
        and r3, r3, #hdcr_hpmn_mask             @ keep the counters left to the lower modes
        mcr p15, 4, r3, c1, c1, 1               @ write HDCR
        mrc p15, 0, r3, c1, c0, 0               @ read SCTLR
        orr r3, r3, #sctlr_cp15ben
        bic r3, r3, #(sctlr_itd | sctlr_sed)
        bic r3, r3, #(sctlr_wxn | sctlr_uwxn)
        mcr p15, 0, r3, c1, c0, 0               @ write SCTLR
        mrc p15, 0, r3, c0, c0, 0               @ read MIDR
        mcr p15, 4, r3, c0, c0, 0               @ write VPIDR
        mrc p15, 0, r3, c0, c0, 5               @ read MPIDR
        mcr p15, 4, r3, c0, c0, 5               @ write VMPIDR
        mrc p15, 0, r3, c0, c1, 1               @ read ID_PFR1
        tst r3, #id_pfr1_gic_mask               @ GIC system-register interface present?
        moveq pc, lr
        mrc p15, 4, r3, c12, c9, 5              @ read ICC_HSRE
        orr r3, r3, #(icc_hsre_sre | icc_hsre_enable)
        mcr p15, 4, r3, c12, c9, 5              @ write ICC_HSRE
        isb
        mrc p15, 4, r3, c12, c9, 5              @ read ICC_HSRE back
        tst r3, #icc_hsre_sre
        moveq pc, lr
        mov r3, #0
        mcr p15, 4, r3, c12, c11, 0             @ write ICH_HCR: virtual CPU interface off
        mov pc, lr
        hyp_path_end
end_routine setup_hyp_helper

        .balign 32
        .global hyp_helper_vectors
        .type hyp_helper_vectors, %object
hyp_helper_vectors:
        hyp_path_only hyp_helper_vectors
        b .                                     @ not used
        b .                                     @ undefined instruction
        b .                                     @ hypervisor call from Hyp mode
        b .                                     @ prefetch abort
        b .                                     @ data abort
        b hyp_helper_call                       @ Hyp trap: hypercall from a lower mode
        b .                                     @ IRQ
        b .                                     @ FIQ
        .size hyp_helper_vectors, . - hyp_helper_vectors

@ hyp_helper_call: in Hyp mode, r0 = number, r1 = value as the caller left them.
routine hyp_helper_call
        hyp_path_only hyp_helper_call
        cmp r0, #hypercall_run_in_hyp
        bxeq r1                                 @ stays in Hyp mode; ELR_hyp still leads back
        bhi 1f
        mcr p15, 4, r1, c12, c0, 0              @ write HVBAR
        mov r0, #0
        eret
1:      movw r0, #(bad_hypercall_value & 0xFFFF)
        movt r0, #(bad_hypercall_value >> 16)
        eret
end_routine hyp_helper_call

@ hvc_write_hvbar: r0 = vector base. Changes r0 and r1. Issued in Hyp mode itself, the call
@ goes to offset 0x08 of the current table instead (the UEFI hand-over relies on that).
routine hvc_write_hvbar
        hyp_path_only hvc_write_hvbar
        mov r1, r0
        mov r0, #hypercall_write_hvbar
        hvc #0
        mov pc, lr
end_routine hvc_write_hvbar

@ hvc_run_in_hyp: r0 = address; returns when the code there ends with an exception return.
routine hvc_run_in_hyp
        hyp_path_only hvc_run_in_hyp
        mov r1, r0
        mov r0, #hypercall_run_in_hyp
        hvc #0
        mov pc, lr
end_routine hvc_run_in_hyp
