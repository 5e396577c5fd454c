// What compiled code calls in the start-up stage (the EFI stub, mainly).
//
// libfdt reads its stack guard through a global offset table word that holds a link-time
// address until the start-up stage corrects the table. Code that calls libfdt in an image
// that was not corrected (every EFI stub call) brackets its libfdt use:
//
//     const std::uint32_t saved = libfdt_guard_slot_enter();
//     ... libfdt calls ...
//     libfdt_guard_slot_leave(saved);     // before uefi_handover, and before returning to
//                                         // the firmware
//
// uefi_handover corrects the table itself, so the slot must hold its link-time value again
// when it is called.
#pragma once

#include <cstdint>

extern "C" {

// Cleans what must reach memory, settles caches and mode, and continues in the start-up
// sequence, which decompresses the kernel to kernel_destination (bit 0 clear) and enters it
// with r0 = 0, r1 = 0xFFFFFFFF, r2 = device_tree.
[[noreturn]] void uefi_handover(std::uint32_t kernel_destination, const void* device_tree,
                                std::uint32_t device_tree_size);

// Points libfdt's stack-guard slot at the guard's run address; returns the slot's value.
std::uint32_t libfdt_guard_slot_enter();

// Gives the slot back the value that libfdt_guard_slot_enter returned.
void libfdt_guard_slot_leave(std::uint32_t saved);
}
