// EFI_CC_MEASUREMENT_PROTOCOL: the confidential-computing counterpart of the TCG2 protocol, with
// measurement registers in place of PCRs, and its final-events table.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/tcg2.hpp"

constexpr UINT32 EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 2;

#pragma pack(push, 1)
struct EFI_CC_EVENT_HEADER {
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 MrIndex;
  UINT32 EventType;
};
struct EFI_CC_EVENT {
  UINT32 Size;
  EFI_CC_EVENT_HEADER Header;
  UINT8 Event[1];
};
#pragma pack(pop)
static_assert(sizeof(EFI_CC_EVENT_HEADER) == 14);
static_assert(offsetof(EFI_CC_EVENT, Event) == 18);

struct EFI_CC_TYPE {
  UINT8 Type;
  UINT8 SubType;
};

struct EFI_CC_BOOT_SERVICE_CAPABILITY {
  UINT8 Size;
  EFI_TCG2_VERSION StructureVersion;
  EFI_TCG2_VERSION ProtocolVersion;
  UINT32 HashAlgorithmBitmap;
  UINT32 SupportedEventLogs;
  EFI_CC_TYPE CcType;
};

struct EFI_CC_MEASUREMENT_PROTOCOL {
  EFI_STATUS(EFIAPI* GetCapability)
  (EFI_CC_MEASUREMENT_PROTOCOL* This, EFI_CC_BOOT_SERVICE_CAPABILITY* ProtocolCapability);
  EFI_STATUS(EFIAPI* GetEventLog)
  (EFI_CC_MEASUREMENT_PROTOCOL* This, UINT32 EventLogFormat, EFI_PHYSICAL_ADDRESS* EventLogLocation,
   EFI_PHYSICAL_ADDRESS* EventLogLastEntry, BOOLEAN* EventLogTruncated);
  EFI_STATUS(EFIAPI* HashLogExtendEvent)
  (EFI_CC_MEASUREMENT_PROTOCOL* This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
   UINT64 DataToHashLen, EFI_CC_EVENT* EfiCcEvent);
  EFI_STATUS(EFIAPI* MapPcrToMrIndex)
  (EFI_CC_MEASUREMENT_PROTOCOL* This, UINT32 PcrIndex, UINT32* MrIndex);
};
static_assert(!arm_layout || offsetof(EFI_CC_MEASUREMENT_PROTOCOL, MapPcrToMrIndex) == 12);

constexpr EFI_GUID EFI_CC_MEASUREMENT_PROTOCOL_GUID = {
    0x96751a3d, 0x72f4, 0x41a6, {0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_CC_MEASUREMENT_PROTOCOL> =
    EFI_CC_MEASUREMENT_PROTOCOL_GUID;

constexpr EFI_GUID EFI_CC_FINAL_EVENTS_TABLE_GUID = {
    0xdd4a4648, 0x2de7, 0x4665, {0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46}};
