// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: the console output (the system table's ConOut), and the tag
// that the firmware puts on every console output device.
#pragma once

#include <cstddef>

#include "efi_stub/uefi.hpp"

// Declares the firmware's text console: a table of calls that print, select a mode and move the
// cursor, and the state record that the table points to. Callers read the current state through
// the table's Mode pointer and change it through the calls. The GUID below lets the table be
// looked up by type.
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

// The function types below need this name before the table is defined.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
using EFI_TEXT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                           BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                 CHAR16* String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                              UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                   UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                         UINTN Column, UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                   BOOLEAN Visible);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  // String must end in a null character, as no length is passed; it is not const, so literals need
  // a cast or a writable copy.
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  // Valid mode numbers run from 0 to MaxMode - 1, and a mode in that range can still be
  // unsupported, so check the status before using Columns and Rows.
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  // The low four bits are the foreground colour and the next three the background: white (0x0F) on
  // blue (0x10) is 0x1F.
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // Owned by the firmware, which updates it as the calls take effect; treat it as read-only.
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};
static_assert(!arm_layout || offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);

constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
template <>
inline constexpr EFI_GUID protocol_guid<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> =
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;

// A protocol without an interface: a handle that carries it is a console output device.
constexpr EFI_GUID CONSOLE_OUTPUT_TAG_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
