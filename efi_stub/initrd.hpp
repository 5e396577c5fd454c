// The initial RAM disk for the kernel.
//
//     initrd_location_table* table = nullptr;
//     fetch_initial_ramdisk(loaded_image, 0xFFFFFFFF, hard_limit, &table);   // or NULL
//
// The data comes from a LoadFile2 provider on the vendor media device path below (whatever
// started the image offers it, and the data is measured into the TPM), or only when there is no
// such provider, from the files named by `initrd=` options. The kernel finds the data through
// `initrd_location_table` under KELVO_EFI_INITRD_MEDIA_GUID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/device_path.hpp"
#include "efi_stub/uefi/loaded_image.hpp"

// The configuration table of the location below and the vendor GUID of the media device path
// further down; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// Where the loaded data lies: EfiLoaderData pool, little-endian.
struct initrd_location_table {
  std::uint32_t base;
  std::uint32_t size;
};
static_assert(sizeof(initrd_location_table) == 8);
static_assert(offsetof(initrd_location_table, size) == 4);

// A vendor-defined media node with KELVO_EFI_INITRD_MEDIA_GUID and the end of the path.
struct initrd_media_device_path {
  EFI_DEVICE_PATH_PROTOCOL vendor;
  EFI_GUID vendor_guid;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_media_device_path) == 24);
static_assert(offsetof(initrd_media_device_path, vendor_guid) == 4);
static_assert(offsetof(initrd_media_device_path, end) == 20);

inline constexpr initrd_media_device_path initrd_vendor_media_path = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
    KELVO_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

// soft_limit and hard_limit: the highest addresses allowed for the data (the LoadFile2 route
// uses the hard limit only). EFI_SUCCESS also when there is no initial RAM disk; otherwise the
// failing step's status, after "Failed to load initrd" and with nothing left allocated.
EFI_STATUS fetch_initial_ramdisk(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, std::uint32_t soft_limit,
                                 std::uint32_t hard_limit, initrd_location_table** table_out);
