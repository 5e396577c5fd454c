// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL: device paths from their text form.
#pragma once

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/device_path.hpp"

// Lays out the firmware's pair of text-to-device-path converters, which take no This pointer, and
// ties the interface's GUID to its type; member order must match the table that the firmware fills
// in.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
};

constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL> =
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
