@ The UEFI hand-over: the EFI stub, after leaving boot services, calls uefi_handover and the
@ start-up sequence takes over at adjust_got_words. There is no RAM-start check and no
@ overlap test: the stub reserved the kernel's memory apart from the image. The firmware's
@ mapping is one to one, so the code keeps running at the same addresses when the MMU goes
@ off.

#include "startup_asm.inc"

        .section .startup.handover, "ax", %progbits

@ uefi_handover (kernel_destination, device tree, device-tree size): an ordinary call from
@ compiled code. Never returns; the kernel gets r0 = 0, r1 = 0xFFFFFFFF, r2 = the tree.
routine uefi_handover
        mov kdest, r0
        mov lparams, r1
        mov dtb_size, r2
        adr_far r0, dispatch_by_cpu_id          @ what runs while and after the caches go off
        adr r1, uefi_handover_end
        bl flush_caches
        mrs r0, cpsr
        msr spsr_cxsf, r0
        and r1, r0, #mode_mask
        cmp r1, #mode_hyp
        bne 3f
        mrc p15, 4, r1, c1, c0, 0               @ read HSCTLR
        tst r1, #hsctlr_m
        beq 2f
        @ Hyp mode, Hyp MMU on: decompress under the firmware's Hyp mapping and caches; the
        @ final hypercall, made in Hyp mode, goes through offset 0x08 of hyp_kernel_vectors.
        bic r1, r1, #hsctlr_te
        mcr p15, 4, r1, c1, c0, 0               @ write HSCTLR: Hyp exceptions in ARM state
        adr_far r1, hyp_kernel_vectors
        mcr p15, 4, r1, c12, c0, 0              @ write HVBAR
        isb
        b 4f
        @ Hyp mode, Hyp MMU off: as a boot loader's Hyp entry, with the stage's own caches.
2:      mov kdest_saved, kdest
        bl setup_hyp_helper
        enter_svc_mode r0, r1
        mov r0, #mode_hyp
        msr spsr_cxsf, r0                       @ counts as entered in Hyp mode
        orr kdest, kdest_saved, #caches_deferred
        b 4f
        @ Any other mode: keep the firmware's mapping and caches if the MMU is on.
3:      mrc p15, 0, r1, c1, c0, 0               @ read SCTLR
        tst r1, #sctlr_m
        orreq kdest, kdest, #caches_deferred
4:      mov r0, lparams
        add r1, lparams, dtb_size
        bl flush_caches
        adr r0, handover_stack_top
        ldr r1, [r0]
        add sp, r0, r1
        mvn machnum, #0
        b adjust_got_words
handover_stack_top:
        .word startup_stack_top - handover_stack_top
uefi_handover_end:
end_routine uefi_handover
