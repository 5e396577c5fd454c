// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and the EFI_FILE_PROTOCOL of the volumes that it opens.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Declares the firmware's file interface: OpenVolume yields a volume's root directory as an
// EFI_FILE_PROTOCOL, whose Open yields further handles of the same type. Each handle has its own
// position and is released with Close. GetInfo takes EFI_FILE_INFO_ID to select the EFI_FILE_INFO
// record.
constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
// Valid only together with read and write, which makes 0x8000000000000003.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

// These bits describe the file itself, in Open's Attributes and EFI_FILE_INFO's Attribute; they
// are not open modes, although the values overlap.
constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  void* Buffer;
};

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Open)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
   UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
  // BufferSize holds the capacity on entry and the bytes read on return; success with zero means
  // the end of the file.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  // A buffer that is too small fails with EFI_BUFFER_TOO_SMALL and the needed size in BufferSize,
  // so a caller can allocate and retry.
  EFI_STATUS(EFIAPI* GetInfo)
  (EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* SetInfo)
  (EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);
  // The Ex entries exist only from the protocol's second revision on, so check Revision before
  // calling them.
  EFI_STATUS(EFIAPI* OpenEx)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
   UINT64 Attributes, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* ReadEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* WriteEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* FlushEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
};
static_assert(!arm_layout || offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(!arm_layout || offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(!arm_layout || offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
static_assert(!arm_layout || offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  // Start of a null-terminated name that runs past the struct: a five-character name needs 80 + 6
  // * 2 = 92 bytes.
  CHAR16 FileName[1];
};
// Checked on every target, since the record holds no pointers or UINTN: 24 bytes of sizes and
// three 16-byte times put Attribute at 72.
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);
// The information type that GetInfo fills in as an EFI_FILE_INFO.
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> =
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
