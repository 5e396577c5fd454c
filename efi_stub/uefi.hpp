// The UEFI base types, status codes, memory records and service tables as the EFI stub uses
// them; each protocol has a header of its own under efi_stub/uefi/, with its GUID.
//
// Written from the UEFI specification for 32-bit ARM: UINTN and pointers are 32 bits there, and
// the static_asserts beside each record pin every offset that the firmware reads. On the 64-bit
// host the same records hold 64-bit pointers; host tests pair them with the fake firmware under
// tests/efi_stub/fake, which is host code with the host's calling convention (EFIAPI is empty: the
// ARM binding of UEFI is the plain procedure-call standard). An offset that depends on the
// pointer width is asserted for the target only:
//
//     static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
//
// Protocol records carry their GUID: `protocol_guid<EFI_LOADED_IMAGE_PROTOCOL>` is the GUID that
// must go with a pointer to that record, so that the typed helpers of firmware.hpp cannot pair a
// GUID with the wrong record.
#pragma once

#include <cstddef>
#include <cstdint>

#define EFIAPI

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT32 = std::int32_t;
using INT16 = std::int16_t;
using UINTN = std::uintptr_t;
using BOOLEAN = std::uint8_t;
using CHAR16 = char16_t;
using CHAR8 = char;
using VOID = void;
// UINTN on 32-bit ARM; kept 32 bits wide on the host too, so that statuses print and compare
// the same there (the host's fake firmware is built from these same declarations).
using EFI_STATUS = std::uint32_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = std::uint64_t;
using EFI_VIRTUAL_ADDRESS = std::uint64_t;

// The first three fields are numbers in the CPU's byte order and Data4 is plain bytes, so on a
// little-endian machine a Data1 of 0x5b1b31a1 lies in memory as a1 31 1b 5b. The widest field is
// 32 bits, which gives the record 4-byte alignment; EFI_CONFIGURATION_TABLE relies on that to be
// 20 bytes on ARM.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

constexpr bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// True where the records have the layout that the firmware reads.
#if defined(__arm__)
inline constexpr bool arm_layout = true;
#else
inline constexpr bool arm_layout = false;
#endif
static_assert(!arm_layout ||
              (sizeof(void*) == 4 && sizeof(UINTN) == 4 && sizeof(EFI_STATUS) == sizeof(UINTN)));

// ---------------------------------------------------------------------------------------------
// Status codes

constexpr EFI_STATUS efi_error_bit = 0x80000000u;
// Sets the top bit on a plain error number: efi_error(14) gives 0x8000000E, which is
// EFI_NOT_FOUND.
constexpr EFI_STATUS efi_error(EFI_STATUS code) { return efi_error_bit | code; }
// Looks at the top bit alone. A nonzero status without that bit is a UEFI warning and yields false
// here, so "not an error" is a wider test than "equal to EFI_SUCCESS".
constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & efi_error_bit) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error(4);
// Often an expected answer, not a failure: services with an in/out size argument, such as
// GetMemoryMap, GetVariable and GetInfo, return it together with the size they need, and the
// caller allocates and calls again.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error(28);
// The numbering jumps from 28 to 31 here, so a new code has to take its number from the
// specification and not from its place in this list.
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error(33);

// ---------------------------------------------------------------------------------------------
// Memory

enum EFI_MEMORY_TYPE : UINT32 {
  // The numbers follow from the position, starting at 0: EfiConventionalMemory is 7 and
  // EfiMaxMemoryType is 16. The firmware exchanges these raw numbers in memory maps and allocation
  // calls, so inserting or moving an entry would silently change the meaning of all that follow.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  // Boot-services code and data become ordinary free memory for the operating system once
  // ExitBootServices has succeeded; until then the firmware is still running from them.
  EfiBootServicesCode,
  EfiBootServicesData,
  // Runtime-services regions stay in use by the firmware after the exit from boot services, so the
  // kernel has to keep them intact and mapped if it wants to call those services.
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  // Holds ACPI tables; it can be reused once the operating system has finished with them, unlike
  // EfiACPIMemoryNVS, which has to be preserved.
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};

// Decides how AllocatePages reads its Memory argument on entry: ignored for AllocateAnyPages, the
// highest acceptable address for AllocateMaxAddress, the exact start for AllocateAddress. On
// success the argument holds the start of the block in each case.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
};

// In a memory map the cacheability bits from here to EFI_MEMORY_WP say what a region can support,
// not how it is mapped at the moment, so several may be set at once.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
// RP, XP and RO name what is forbidden: reading, executing and writing. A region with none of them
// set carries no access restriction.
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
// This is the write protection that goes with page permissions; EFI_MEMORY_WP above is a cache
// mode despite its similar name.
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
// Bit 63 marks regions that need a virtual mapping for runtime services. Masks must stay 64 bits
// wide: narrowed to a 32-bit UINTN this constant becomes 0 and every test against it fails.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
// The unit of each page count in these interfaces, whatever page size the MMU is set up with. On
// ARM a UINTN page count times this value wraps at 4 GiB (0x100000 pages gives 0), so widen the
// count to 64 bits before multiplying.
constexpr UINTN EFI_PAGE_SIZE = 4096;

// One entry of the array that GetMemoryMap fills. Step through that array by the DescriptorSize
// the call returns and not by sizeof: firmware may use a larger stride, for example 48, and then
// indexing with this 40-byte type would read the second entry 8 bytes too early.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  // Filled in by the operating system before it passes the map to SetVirtualAddressMap; the
  // firmware then relocates its runtime pointers to these addresses.
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
// 4 bytes of Type, 4 of padding, then four 64-bit fields: 4 + 4 + 32 = 40. An ABI that aligned
// 64-bit integers to 4 bytes would give 36 and stop here. There are no pointers inside, so the
// check holds on the host as well as on ARM.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// ---------------------------------------------------------------------------------------------
// Table header, time

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  // The major version is in the upper 16 bits and the minor one in the lower: UEFI 2.70 reads as
  // 0x00020046.
  UINT32 Revision;
  // The number of bytes in the whole table, header included, and so also the length that the
  // checksum covers.
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes with this field itself taken as zero. Whoever changes a table
  // entry has to compute it again in the same way.
  UINT32 CRC32;
  UINT32 Reserved;
};
// 8 + 4 * 4 = 24, which is why the first member after the header starts at offset 24 in the
// system, boot-services and runtime-services tables.
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// "IBI SYST" read as a little-endian 64-bit number.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

// Both pad bytes are spelled out, so the layout has no hidden gaps: 8 bytes up to Pad1, then 4 + 2
// + 1 + 1. EFI_FILE_INFO embeds three of these, so a change in size here would move its FileName.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  // An offset from UTC in minutes, signed because it can lie on either side; 2047 means that the
  // zone is not specified.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

// Protocols that the tables below point to (efi_stub/uefi/device_path.hpp,
// simple_text_input.hpp, simple_text_output.hpp).
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// ---------------------------------------------------------------------------------------------
// Boot services

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };
// Selects how SetTimer reads TriggerTime, which is in units of 100 ns: TimerRelative with 10000000
// fires once after one second, TimerPeriodic with the same value fires every second.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

// The EVT_ values are bits that combine: a timer with a callback is EVT_TIMER | EVT_NOTIFY_SIGNAL,
// or 0x80000200.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// A larger number is a higher priority. WaitForEvent works only at TPL_APPLICATION, so code that
// has raised the level must restore it before it waits.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;

constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
// Opens made with this attribute or the one above need no matching CloseProtocol.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;

// OpenProtocolInformation returns an array of these in pool memory, which the caller releases with
// FreePool.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

using EFI_EVENT_NOTIFY = void(EFIAPI*)(EFI_EVENT Event, void* Context);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Task priority
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
  void(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);
  // Memory
  EFI_STATUS(EFIAPI* AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS(EFIAPI* GetMemoryMap)
  (UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey, UINTN* DescriptorSize,
   UINT32* DescriptorVersion);
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS(EFIAPI* FreePool)(void* Buffer);
  // Events and timers
  EFI_STATUS(EFIAPI* CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
   EFI_EVENT* Event);
  EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI* WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI* CheckEvent)(EFI_EVENT Event);
  // Protocol handlers
  EFI_STATUS(EFIAPI* InstallProtocolInterface)
  (EFI_HANDLE* Handle, EFI_GUID* Protocol, EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EFI_STATUS(EFIAPI* ReinstallProtocolInterface)
  (EFI_HANDLE Handle, EFI_GUID* Protocol, void* OldInterface, void* NewInterface);
  EFI_STATUS(EFIAPI* UninstallProtocolInterface)
  (EFI_HANDLE Handle, EFI_GUID* Protocol, void* Interface);
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface);
  void* Reserved;
  EFI_STATUS(EFIAPI* RegisterProtocolNotify)
  (EFI_GUID* Protocol, EFI_EVENT Event, void** Registration);
  EFI_STATUS(EFIAPI* LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, void* SearchKey, UINTN* BufferSize,
   EFI_HANDLE* Buffer);
  EFI_STATUS(EFIAPI* LocateDevicePath)
  (EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_HANDLE* Device);
  EFI_STATUS(EFIAPI* InstallConfigurationTable)(EFI_GUID* Guid, void* Table);
  // Images
  EFI_STATUS(EFIAPI* LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
   void* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle);
  EFI_STATUS(EFIAPI* StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EFI_STATUS(EFIAPI* Exit)
  (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16* ExitData);
  EFI_STATUS(EFIAPI* UnloadImage)(EFI_HANDLE ImageHandle);
  EFI_STATUS(EFIAPI* ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  // Miscellaneous
  EFI_STATUS(EFIAPI* GetNextMonotonicCount)(UINT64* Count);
  EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI* SetWatchdogTimer)
  (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16* WatchdogData);
  // Driver support
  EFI_STATUS(EFIAPI* ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI* DisconnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  // Open and close protocol
  EFI_STATUS(EFIAPI* OpenProtocol)
  (EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface, EFI_HANDLE AgentHandle,
   EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI* CloseProtocol)
  (EFI_HANDLE Handle, EFI_GUID* Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI* OpenProtocolInformation)
  (EFI_HANDLE Handle, EFI_GUID* Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
   UINTN* EntryCount);
  // Library
  EFI_STATUS(EFIAPI* ProtocolsPerHandle)
  (EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount);
  EFI_STATUS(EFIAPI* LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, void* SearchKey, UINTN* NoHandles,
   EFI_HANDLE** Buffer);
  EFI_STATUS(EFIAPI* LocateProtocol)(EFI_GUID* Protocol, void* Registration, void** Interface);
  EFI_STATUS(EFIAPI* InstallMultipleProtocolInterfaces)(EFI_HANDLE* Handle, ...);
  EFI_STATUS(EFIAPI* UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  // 32-bit CRC
  EFI_STATUS(EFIAPI* CalculateCrc32)(void* Data, UINTN DataSize, UINT32* Crc32);
  // Miscellaneous
  void(EFIAPI* CopyMem)(void* Destination, void* Source, UINTN Length);
  void(EFIAPI* SetMem)(void* Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI* CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const void* NotifyContext,
   const EFI_GUID* EventGroup, EFI_EVENT* Event);
};
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(!arm_layout || offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);
static_assert(!arm_layout || sizeof(EFI_BOOT_SERVICES) == 200);

// ---------------------------------------------------------------------------------------------
// Runtime services

constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Access at runtime requires access during boot services as well, so this bit is used together
// with EFI_VARIABLE_BOOTSERVICE_ACCESS: 0x6, or 0x7 for a variable that is also stored
// permanently.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
};

// The payload starts HeaderSize bytes from the beginning, which may be more than the 28 bytes of
// this record, and CapsuleImageSize counts header and payload together.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Time
  EFI_STATUS(EFIAPI* GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
  EFI_STATUS(EFIAPI* SetTime)(EFI_TIME* Time);
  EFI_STATUS(EFIAPI* GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
  EFI_STATUS(EFIAPI* SetWakeupTime)(BOOLEAN Enable, EFI_TIME* Time);
  // Virtual memory
  EFI_STATUS(EFIAPI* SetVirtualAddressMap)
  (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
   EFI_MEMORY_DESCRIPTOR* VirtualMap);
  EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, void** Address);
  // Variables
  EFI_STATUS(EFIAPI* GetVariable)
  (CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize, void* Data);
  EFI_STATUS(EFIAPI* GetNextVariableName)
  (UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
  EFI_STATUS(EFIAPI* SetVariable)
  (CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, void* Data);
  // Miscellaneous
  EFI_STATUS(EFIAPI* GetNextHighMonotonicCount)(UINT32* HighCount);
  void(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            void* ResetData);
  // Capsules
  EFI_STATUS(EFIAPI* UpdateCapsule)
  (EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
   EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI* QueryCapsuleCapabilities)
  (EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount, UINT64* MaximumCapsuleSize,
   EFI_RESET_TYPE* ResetType);
  // Variable information
  EFI_STATUS(EFIAPI* QueryVariableInfo)
  (UINT32 Attributes, UINT64* MaximumVariableStorageSize, UINT64* RemainingVariableStorageSize,
   UINT64* MaximumVariableSize);
};
static_assert(!arm_layout || offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(!arm_layout || offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(!arm_layout || offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);
static_assert(!arm_layout || sizeof(EFI_RUNTIME_SERVICES) == 80);

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// ---------------------------------------------------------------------------------------------
// System table

struct EFI_CONFIGURATION_TABLE {
  // Entries are found by comparing this GUID across the array. An entry is 16 + 4 = 20 bytes on
  // ARM and 24 on the host, so index with the type and not with a fixed stride.
  EFI_GUID VendorGuid;
  void* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  // Dead after ExitBootServices, as are the console pointers above; RuntimeServices and
  // ConfigurationTable remain.
  EFI_BOOT_SERVICES* BootServices;
  // The length of the array below. Read both again after InstallConfigurationTable, which can
  // change the count and move the array.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(!arm_layout || offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(!arm_layout || sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(!arm_layout || sizeof(EFI_CONFIGURATION_TABLE) == 20);

// ---------------------------------------------------------------------------------------------
// Configuration tables of the UEFI specification that the stub reads

// The firmware's flattened device tree.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// EFI_RT_PROPERTIES_TABLE: only RuntimeServicesSupported is read.
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
// EFI_RT_PROPERTIES_TABLE: only RuntimeServicesSupported is read.
struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  // One bit per runtime service, describing what still works after the exit from boot services.
  // When the firmware provides no such table, all services count as supported.
  UINT32 RuntimeServicesSupported;
};
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);
// Bit 7 of that mask. Where it is clear, SetVirtualAddressMap must not be relied on.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

// ---------------------------------------------------------------------------------------------
// Protocols

// The GUID that belongs to each protocol record: each protocol's header gives it. Only these
// pairings compile with the typed helpers of firmware.hpp.
template <typename T>
inline constexpr EFI_GUID protocol_guid = T::no_guid_for_this_type;
