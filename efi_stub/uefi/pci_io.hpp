// EFI_PCI_IO_PROTOCOL: one PCI function's configuration space and location.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Declares the firmware's binary interface to a PCI function: enums that select access width, DMA
// direction and attribute operation, function types shared by similar entries, and the table that
// holds them. Callers pass the table itself as This to each entry. The members are reached by
// offset, so their order and sizes are fixed, and assertions check selected offsets when
// arm_layout holds.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // In the Fifo widths the buffer advances while the device address stays put, as a data port
  // needs.
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  // The Fill widths do the reverse: the address advances and one buffer element is written
  // repeatedly. In all three groups the low two bits give the size: EfiPciIoWidthFillUint32 is 10,
  // 10 & 3 is 2, and 1 << 2 is 4 bytes.
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Declared ahead because the function types below take a pointer to the table that contains them.
struct EFI_PCI_IO_PROTOCOL;
using EFI_PCI_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset,
                                                            UINT64 Mask, UINT64 Value, UINT64 Delay,
                                                            UINT64* Result);
using EFI_PCI_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count,
                                                       void* Buffer);
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, void* Buffer);
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};
// Separate from the BAR accessors because configuration accesses take no BarIndex and a 32-bit
// offset.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)
  (EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
   UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
  // NumberOfBytes is read and written: the firmware may map less than was asked, so check it
  // afterwards. Keep Mapping, since Unmap takes that token and not the address.
  EFI_STATUS(EFIAPI* Map)
  (EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, void* HostAddress,
   UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_IO_PROTOCOL* This, void* Mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)
  (EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
   void** HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, void* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetLocation)
  (EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber, UINTN* DeviceNumber,
   UINTN* FunctionNumber);
  // Get and Supported report through Result; Set, Enable and Disable take their bits from
  // Attributes.
  EFI_STATUS(EFIAPI* Attributes)
  (EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
   UINT64* Result);
  EFI_STATUS(EFIAPI* GetBarAttributes)
  (EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports, void** Resources);
  EFI_STATUS(EFIAPI* SetBarAttributes)
  (EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex, UINT64* Offset, UINT64* Length);
  UINT64 RomSize;
  void* RomImage;
};
// Two poll pointers take 8 bytes and the Mem and Io pairs 8 each, which gives 24.
static_assert(!arm_layout || offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(!arm_layout || offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(!arm_layout || offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 60);
static_assert(!arm_layout || offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
// RomImage ends at 84; the UINT64 member's alignment rounds the size up to 88.
static_assert(!arm_layout || sizeof(EFI_PCI_IO_PROTOCOL) == 88);

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_PCI_IO_PROTOCOL> = EFI_PCI_IO_PROTOCOL_GUID;
