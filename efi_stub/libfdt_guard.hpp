// libfdt's stack-guard slot while the EFI stub runs (startup/startup.hpp says why the slot must
// be pointed at the guard in an image that nothing relocated).
//
// `image_entry` points the slot at the guard before the stub's first libfdt call and keeps
// here what the slot held; both ways out of the stub, the hand-over to the start-up stage and
// the return to the firmware, give that value back first.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

extern std::uint32_t libfdt_guard_saved;
