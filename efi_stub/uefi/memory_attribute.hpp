// EFI_MEMORY_ATTRIBUTE_PROTOCOL: read-only and no-execute attributes of memory ranges.
#pragma once

#include "efi_stub/uefi.hpp"

// Describes the firmware's calls for querying and changing the attributes of a physical range,
// each given as a base address and a byte length, and ties the interface to its GUID.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS(EFIAPI* GetMemoryAttributes)
  (EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
   UINT64* Attributes);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)
  (EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
   UINT64 Attributes);
  // Removes just the bits given, as SetMemoryAttributes adds just the bits given; replacing one
  // attribute with another takes both calls.
  EFI_STATUS(EFIAPI* ClearMemoryAttributes)
  (EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
   UINT64 Attributes);
};

constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_MEMORY_ATTRIBUTE_PROTOCOL> =
    EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
