// Whether UEFI Secure Boot is known to be off, from the variables "SecureBoot", "SetupMode"
// and the volatile "MokSBStateRT". Only `sb_state_disabled` lets a `dtb=` file in.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

// The vendor GUID of "MokSBStateRT" (not one of the UEFI specification).
constexpr EFI_GUID MOK_VENDOR_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

enum secure_boot_state : std::int32_t {
  sb_state_unknown = 1,
  sb_state_disabled = 2,
  sb_state_enabled = 3,
};

secure_boot_state query_secure_boot_state();
