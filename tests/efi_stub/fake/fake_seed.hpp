// Seed sources beyond the RNG protocol: a seed table that an earlier boot stage installed, and
// a variable that the firmware will not let anybody delete.
//
//     fake::firmware fw;
//     void* earlier = fake::install_earlier_seed(fw, 512, std::vector<std::uint8_t>(512, 0x5A));
//     fake::lock_variable(fw, u"RandomSeed", EFI_WRITE_PROTECTED);
//     fw.clear_log();   // install_earlier_seed goes through AllocatePool
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

// A table of the boot seed's layout (a 32-bit size field, then the bytes) in EfiACPIReclaimMemory
// pool, installed under KELVO_EFI_BOOT_SEED_GUID. `size_field` need not match the bytes given.
// Allocates through the boot services, so it logs one AllocatePool call.
void* install_earlier_seed(firmware& fw, std::uint32_t size_field,
                           const std::vector<std::uint8_t>& bytes);

// Every SetVariable of `name` (any vendor GUID) answers `status` and changes nothing, like a
// variable locked by the platform. Works through fw.intercept, keeping an intercept set before.
void lock_variable(firmware& fw, std::u16string_view name, EFI_STATUS status);

}  // namespace fake
