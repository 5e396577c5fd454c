// EFI_LOADED_IMAGE_PROTOCOL: the image's own load options, device and place in memory.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Mirrors the record in which the firmware describes a loaded image, and ties it to its GUID
// through protocol_guid, so its member order and types are a binary contract.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  // Counts bytes, not CHAR16 units, of LoadOptions.
  UINT32 LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
// ImageBase ends at 36, but a UINT64 needs 8-byte alignment, so four bytes of padding put
// ImageSize at 40.
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(!arm_layout || offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_LOADED_IMAGE_PROTOCOL> = EFI_LOADED_IMAGE_PROTOCOL_GUID;
