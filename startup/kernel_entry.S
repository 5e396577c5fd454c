@ The last steps before the kernel: caches and MMU off, then the kernel's first instruction,
@ directly or through Hyp mode when the image was entered in Hyp mode. This code runs while
@ and after the caches go off, so it lies in the stretch that uefi_handover cleans to memory.

#include "startup_asm.inc"

        .section .startup.kernel_entry, "ax", %progbits

@ kernel_entry: kdest (bit 0 clear), machnum, lparams; the SPSR holds the entry status.
@ Never returns.
routine kernel_entry
        bl disable_caches
        mrs r0, spsr
        and r0, r0, #mode_mask
        cmp r0, #mode_hyp
        bne jump_to_kernel
        hyp_path_begin
        @ Entered in Hyp mode: the hypercall below lands in jump_to_kernel in Hyp mode. When
        @ this already runs in Hyp mode (UEFI, Hyp MMU on), hvc_write_hvbar's own call goes to
        @ offset 0x08 and does not come back.
        adr r0, hyp_kernel_vectors
        bl hvc_write_hvbar
        hvc #0
1:      b 1b
        hyp_path_end
end_routine kernel_entry

        .balign 32
        .global hyp_kernel_vectors
        .type hyp_kernel_vectors, %object
hyp_kernel_vectors:
        hyp_path_only hyp_kernel_vectors
        b .                                     @ not used
        b .                                     @ undefined instruction
        b hyp_mmu_off_then_kernel               @ hypervisor call from Hyp mode
        b .                                     @ prefetch abort
        b .                                     @ data abort
        b jump_to_kernel                        @ Hyp trap: hypercall from a lower mode
        b .                                     @ IRQ
        b .                                     @ FIQ
        .size hyp_kernel_vectors, . - hyp_kernel_vectors

@ jump_to_kernel: r0 = 0, r1 = machine number, r2 = parameter block, in ARM state.
routine jump_to_kernel
        mov r0, #0
        mov r1, machnum
        mov r2, lparams
        mov pc, kdest
end_routine jump_to_kernel

routine hyp_mmu_off_then_kernel
        hyp_path_only hyp_mmu_off_then_kernel
        mrc p15, 4, r0, c1, c0, 0               @ read HSCTLR
        bic r0, r0, #(hsctlr_m | hsctlr_c)
        mcr p15, 4, r0, c1, c0, 0               @ write HSCTLR: Hyp MMU and D cache off
        isb
        b jump_to_kernel
end_routine hyp_mmu_off_then_kernel
