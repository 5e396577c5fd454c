// The start-up stage's entries that the EFI stub calls (libfdt's guard slot, the hand-over),
// from the start-up stage's own header; declared here as it declares them while that header is
// not in the tree.
#pragma once

#if __has_include("startup/startup.hpp")
#include "startup/startup.hpp"
#else
#include <cstdint>

#pragma GCC visibility push(hidden)
extern "C" {
[[noreturn]] void uefi_handover(std::uint32_t kernel_destination, const void* device_tree,
                                std::uint32_t device_tree_size);
std::uint32_t libfdt_guard_slot_enter();
void libfdt_guard_slot_leave(std::uint32_t saved);
}
#pragma GCC visibility pop
#endif
