// The initial RAM disk and the table that tells the kernel where it lies.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

struct initrd_location_table {
  std::uint32_t base;
  std::uint32_t size;
};
static_assert(sizeof(initrd_location_table) == 8);

// EFI_SUCCESS also when there is no initial RAM disk; table_out may be NULL.
EFI_STATUS fetch_initial_ramdisk(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, std::uint32_t soft_limit,
                                 std::uint32_t hard_limit, initrd_location_table** table_out);

KELVO_HIDDEN_END
