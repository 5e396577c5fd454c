// Console messages of the EFI stub.
//
//     print_message("\x01" "3ERROR: Failed to relocate kernel\n");   // level 3, "EFI stub: " prefix
//     print_message("Available graphics modes are 0-%u\n", max);    // no level: always printed
//
// A message whose format begins with the byte 0x01 and a digit 0..7 carries that level; it is
// printed only when the level is below `message_level_limit` (options.hpp). Write the level
// marker as a separate literal ("\x01" "3...") so that the digit does not join the escape. The
// text is formatted by `format_message` (format.hpp) into 256 bytes.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

std::int32_t print_message(const char* format, ...);
void console_output_utf8(const char* text);
EFI_STATUS console_output_utf16(const CHAR16* text);

KELVO_HIDDEN_END
