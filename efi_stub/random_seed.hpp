// The random seed that the EFI stub hands the kernel.
//
//     install_boot_seed();   // once, late in the boot flow; a missing seed never stops the boot
//
// The kernel finds `boot_seed_table` under KELVO_EFI_BOOT_SEED_GUID: a 32-bit size and that many
// seed bytes, made of 32 bytes from the firmware's RNG, the "RandomSeed" variable (deleted once
// read) and an earlier stage's table under the same GUID, in that order. Every seed byte that
// does not end up in the installed table is overwritten before its memory goes back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"

// The configuration table of the seed and the vendor GUID of the "RandomSeed" variable; a
// GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_BOOT_SEED_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// The header of the table; `size` seed bytes follow it directly (boot_seed_bytes). The pool
// block may be longer than that.
struct boot_seed_table {
  std::uint32_t size;
};
static_assert(sizeof(boot_seed_table) == 4);

inline std::uint8_t* boot_seed_bytes(boot_seed_table* table) {
  return reinterpret_cast<std::uint8_t*>(table) + sizeof(boot_seed_table);
}

// Bytes asked of the RNG protocol for the seed.
constexpr std::uint32_t rng_seed_size = 32;
// An earlier table is carried over only up to this size; a larger one is not trusted.
constexpr std::uint32_t max_carried_seed_size = 512;

// EFI_SUCCESS when a new table was installed; otherwise the failing step's status.
EFI_STATUS install_boot_seed();

// Fills `buffer` from the RNG protocol's default algorithm.
EFI_STATUS rng_fill_buffer(UINTN size, std::uint8_t* buffer);
