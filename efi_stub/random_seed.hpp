// The random seed that the kernel finds under KELVO_EFI_BOOT_SEED_GUID.
#pragma once

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

EFI_STATUS install_boot_seed();

KELVO_HIDDEN_END
