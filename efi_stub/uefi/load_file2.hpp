// EFI_LOAD_FILE2_PROTOCOL: a file that whatever started the image offers on a device path.
#pragma once

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/device_path.hpp"

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS(EFIAPI* LoadFile)
  (EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
   UINTN* BufferSize, void* Buffer);
};

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_LOAD_FILE2_PROTOCOL> = EFI_LOAD_FILE2_PROTOCOL_GUID;
