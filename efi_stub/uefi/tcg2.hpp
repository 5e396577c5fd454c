// EFI_TCG2_PROTOCOL: the TPM's event log and measurements, and the final-events table that the
// firmware keeps for what it measures after the log was handed out.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Declares the records and calls for measuring data into the TPM and reading the event log. A
// caller builds an EFI_TCG2_EVENT, optionally with a TCG_PCClientTaggedEvent as its payload, and
// passes it to HashLogExtendEvent with the data to hash. The event records are packed because
// their fields follow each other without padding.
constexpr UINT32 EV_EVENT_TAG = 6;
constexpr UINT32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr UINT32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;
constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

#pragma pack(push, 1)
struct EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
struct EFI_TCG2_EVENT {
  // Counts the whole event, this field included: a tagged payload with 10 data bytes gives 18 + 8
  // + 10 = 36.
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  UINT8 Event[1];
};
struct TCG_PCClientTaggedEvent {
  UINT32 taggedEventID;
  UINT32 taggedEventDataSize;
  UINT8 taggedEventData[1];
};
#pragma pack(pop)
// 4 + 2 + 4 + 4; natural alignment would pad after HeaderVersion and make it 16.
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);
static_assert(offsetof(TCG_PCClientTaggedEvent, taggedEventData) == 8);

struct EFI_TCG2_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

// The firmware measured here lays this record out with natural alignment, not packed.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
  // Set by the caller to the size of its structure before GetCapability, so that the firmware
  // knows how much it may fill in.
  UINT8 Size;
  EFI_TCG2_VERSION StructureVersion;
  EFI_TCG2_VERSION ProtocolVersion;
  UINT32 HashAlgorithmBitmap;
  UINT32 SupportedEventLogs;
  BOOLEAN TPMPresentFlag;
  UINT16 MaxCommandSize;
  UINT16 MaxResponseSize;
  UINT32 ManufacturerID;
  UINT32 NumberOfPCRBanks;
  UINT32 ActivePcrBanks;
};
// Padding before HashAlgorithmBitmap, MaxCommandSize and ManufacturerID brings the 30 bytes of
// fields to 36.
static_assert(!arm_layout || sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36);

struct EFI_TCG2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetCapability)
  (EFI_TCG2_PROTOCOL* This, EFI_TCG2_BOOT_SERVICE_CAPABILITY* ProtocolCapability);
  EFI_STATUS(EFIAPI* GetEventLog)
  (EFI_TCG2_PROTOCOL* This, UINT32 EventLogFormat, EFI_PHYSICAL_ADDRESS* EventLogLocation,
   EFI_PHYSICAL_ADDRESS* EventLogLastEntry, BOOLEAN* EventLogTruncated);
  EFI_STATUS(EFIAPI* HashLogExtendEvent)
  (EFI_TCG2_PROTOCOL* This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
   EFI_TCG2_EVENT* EfiTcgEvent);
  EFI_STATUS(EFIAPI* SubmitCommand)
  (EFI_TCG2_PROTOCOL* This, UINT32 InputParameterBlockSize, UINT8* InputParameterBlock,
   UINT32 OutputParameterBlockSize, UINT8* OutputParameterBlock);
  EFI_STATUS(EFIAPI* GetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32* ActivePcrBanks);
  EFI_STATUS(EFIAPI* SetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32 ActivePcrBanks);
  EFI_STATUS(EFIAPI* GetResultOfSetActivePcrBanks)
  (EFI_TCG2_PROTOCOL* This, UINT32* OperationPresent, UINT32* Response);
};
static_assert(!arm_layout || offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_TCG2_PROTOCOL> = EFI_TCG2_PROTOCOL_GUID;

// Only the fixed 16-byte head: the events follow it and vary in length, so they must be walked one
// by one.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  UINT64 NumberOfEvents;
};

// Names a configuration table, not a protocol, hence no protocol_guid specialization.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
