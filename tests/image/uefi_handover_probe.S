@ PE entry point of the kelvo-handover-probe image: hands over to the start-up stage at once,
@ in the state in which the firmware started it (Supervisor mode, MMU and caches on), so that
@ the stage decompresses under the firmware's mapping and enters the kernel with the MMU off.
@ The firmware's boot services are not left; interrupts are masked so that its timer cannot
@ run on the stage's stack. The kernel goes to a 2 MiB-aligned base + 0x8000 in the RAM that
@ the firmware leaves free on QEMU's virt board with 1 GiB; no device tree.

        .syntax unified
        .arm
        .text
        .global uefi_handover_probe
        .type uefi_handover_probe, %function
uefi_handover_probe:
        cpsid if
        mov r0, #0x48000000
        orr r0, r0, #0x8000
        mov r1, #0
        mov r2, #0
        b uefi_handover
