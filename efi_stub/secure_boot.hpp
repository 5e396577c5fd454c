// Whether UEFI Secure Boot is known to be off, from the variables "SecureBoot", "SetupMode"
// and the volatile "MokSBStateRT". Only `sb_state_disabled` lets a `dtb=` file in.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

enum secure_boot_state : std::int32_t {
  sb_state_unknown = 1,
  sb_state_disabled = 2,
  sb_state_enabled = 3,
};

secure_boot_state query_secure_boot_state();

KELVO_HIDDEN_END
