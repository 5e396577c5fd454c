@ Test entries of the kelvo-handover-test image: each calls uefi_handover as the EFI stub does
@ after leaving boot services, with the kernel destination the stub would choose and the device
@ tree that QEMU puts at the start of RAM when it starts a file with its generic loader. QEMU
@ starts them in Supervisor mode on the virt board, and in Hyp mode with virtualization=on;
@ the UEFI firmware cannot start an application in Hyp mode, so these stand in for it.
@
@   handover_test_mmu_off   hands over as started: MMU (or Hyp MMU) off
@   handover_test_mmu_on    first turns the MMU and caches of the current mode on over an
@                           identity map, as the firmware leaves them, then hands over
@
@ Both run with r0 to r3 free and no stack (uefi_handover needs none).

#include "startup/system_registers.h"

        .syntax unified
        .arm
        .section .text.handover_test, "ax", %progbits

        .equ tree_address,          0x40000000
        .equ kernel_destination,    0x41008000      @ 2 MiB-aligned base + 0x8000
        @ Far above the image, the tree and the kernel, inside 512 MiB of RAM.
        .equ translation_tables,    0x5f000000
        .equ ram_first_section,     0x400           @ 1 MiB sections of RAM: 0x40000000 to 0x60000000
        .equ ram_end_section,       0x600
        .equ section_count,         0x1000

        @ Short descriptors: section, full access; RAM write-back cacheable, the rest device
        @ memory that is never executed.
        .equ section_normal,        section_ap_full | section_c | section_b | section_type
        .equ section_device,        section_ap_full | section_xn | section_b | section_type
        .equ dacr_all_client,       0x55555555
        .equ sctlr_m_c_i,           sctlr_m | sctlr_c | sctlr_i

        @ Long descriptors for Hyp mode: 1 GiB blocks. HMAIR0 attribute 0 is device memory,
        @ attribute 1 normal write-back memory.
        .equ block_ram_low,         0x40000745      @ AF, inner shareable, AP[1], attr 1, block
        .equ block_device_low,      0x00000441      @ AF, AP[1], attr 0, block
        .equ block_device_high,     0x00400000      @ XN
        .equ hmair0_device_normal,  0x0000ff00
        .equ htcr_wbwa_inner,       0x80803500      @ T0SZ 0, walks write-back, inner shareable
        .equ hsctlr_m_c_i,          hsctlr_m | hsctlr_c | hsctlr_i

        .global handover_test_mmu_off
        .type handover_test_mmu_off, %function
handover_test_mmu_off:
        b handover_with_tree
        .size handover_test_mmu_off, . - handover_test_mmu_off

        .global handover_test_mmu_on
        .type handover_test_mmu_on, %function
handover_test_mmu_on:
        mrs r0, cpsr
        and r0, r0, #mode_mask
        cmp r0, #mode_hyp
        beq hyp_identity_map_on
        mov r0, #translation_tables
        mov r1, #0
1:      mov r2, r1, lsl #20
        cmp r1, #ram_first_section
        blo 2f
        cmp r1, #ram_end_section
        orrlo r2, r2, #(section_normal & 0xff00)
        orrlo r2, r2, #(section_normal & 0xff)
        blo 3f
2:      orr r2, r2, #(section_device & 0xff00)
        orr r2, r2, #(section_device & 0xff)
3:      str r2, [r0, r1, lsl #2]
        add r1, r1, #1
        cmp r1, #section_count
        blo 1b
        mov r1, #0
        mcr p15, 0, r1, c2, c0, 2               @ write TTBCR: short descriptors, TTBR0 only
        mcr p15, 0, r0, c2, c0, 0               @ write TTBR0
        movw r1, #(dacr_all_client & 0xffff)
        movt r1, #(dacr_all_client >> 16)
        mcr p15, 0, r1, c3, c0, 0               @ write DACR
        mov r1, #0
        mcr p15, 0, r1, c8, c7, 0               @ invalidate entire unified TLB
        mcr p15, 0, r1, c7, c5, 0               @ invalidate all instruction caches to PoU
        dsb
        isb
        mrc p15, 0, r1, c1, c0, 0               @ read SCTLR
        orr r1, r1, #(sctlr_m_c_i & 0xff00)
        orr r1, r1, #(sctlr_m_c_i & 0xff)
        mcr p15, 0, r1, c1, c0, 0               @ write SCTLR: MMU, data and instruction caches on
        isb
        b handover_with_tree
        .size handover_test_mmu_on, . - handover_test_mmu_on

@ hyp_identity_map_on: the Hyp translation regime over four 1 GiB blocks (device memory below
@ RAM, RAM cacheable, nothing above), then the Hyp MMU and caches on. Changes r0 to r2.
        .type hyp_identity_map_on, %function
hyp_identity_map_on:
        mov r0, #translation_tables
        movw r1, #(block_device_low & 0xffff)
        mov r2, #block_device_high
        str r1, [r0, #0]
        str r2, [r0, #4]
        movw r1, #(block_ram_low & 0xffff)
        movt r1, #(block_ram_low >> 16)
        mov r2, #0
        str r1, [r0, #8]
        str r2, [r0, #12]
        str r2, [r0, #16]
        str r2, [r0, #20]
        str r2, [r0, #24]
        str r2, [r0, #28]
        movw r1, #hmair0_device_normal
        mcr p15, 4, r1, c10, c2, 0              @ write HMAIR0
        movw r1, #(htcr_wbwa_inner & 0xffff)
        movt r1, #(htcr_wbwa_inner >> 16)
        mcr p15, 4, r1, c2, c0, 2               @ write HTCR
        mcrr p15, 4, r0, r2, c2                 @ write HTTBR (upper word 0)
        isb
        mcr p15, 4, r2, c8, c7, 0               @ invalidate entire Hyp unified TLB
        mcr p15, 0, r2, c7, c5, 0               @ invalidate all instruction caches to PoU
        dsb
        isb
        mrc p15, 4, r1, c1, c0, 0               @ read HSCTLR
        orr r1, r1, #(hsctlr_m_c_i & 0xff00)
        orr r1, r1, #(hsctlr_m_c_i & 0xff)
        mcr p15, 4, r1, c1, c0, 0               @ write HSCTLR: Hyp MMU, data and instruction caches on
        isb
        b handover_with_tree
        .size hyp_identity_map_on, . - hyp_identity_map_on

@ handover_with_tree: uefi_handover (kernel destination, tree, the tree's total size from its
@ big-endian header). Does not return.
        .type handover_with_tree, %function
handover_with_tree:
        mov r1, #tree_address
        ldr r2, [r1, #4]
        rev r2, r2
        movw r0, #(kernel_destination & 0xffff)
        movt r0, #(kernel_destination >> 16)
        bl uefi_handover
        .size handover_with_tree, . - handover_with_tree
