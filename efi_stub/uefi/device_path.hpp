// EFI_DEVICE_PATH_PROTOCOL: the node header that every device path is made of, and the node
// types that the stub builds or reads.
#pragma once

#include "efi_stub/uefi.hpp"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

constexpr UINT8 MEDIA_DEVICE_PATH = 4;
constexpr UINT8 MEDIA_VENDOR_DP = 3;
constexpr UINT8 MEDIA_FILEPATH_DP = 4;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_DEVICE_PATH_PROTOCOL> = EFI_DEVICE_PATH_PROTOCOL_GUID;
