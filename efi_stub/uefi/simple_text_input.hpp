// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: the console input (the system table's ConIn).
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Declares the firmware's keyboard interface: WaitForKey is signalled when a key is available, and
// ReadKeyStroke then fetches it as an EFI_INPUT_KEY. ReadKeyStroke does not block; it returns
// EFI_NOT_READY when no key is waiting.
struct EFI_INPUT_KEY {
  // Nonzero for keys without a character, such as the arrows; UnicodeChar is then zero.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
using EFI_INPUT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                            BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                               EFI_INPUT_KEY* Key);
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};
static_assert(!arm_layout || offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> =
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
