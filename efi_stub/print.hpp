// Console messages and the text formatter of the EFI stub.
//
//     print_message("\x01" "3ERROR: Failed to relocate kernel\n");   // level 3, "EFI stub: " prefix
//     print_message("Available graphics modes are 0-%u\n", max);    // no level: always printed
//
// A message whose format begins with the byte 0x01 and a digit 0..7 carries that level; it is
// printed only when the level is below `message_level_limit` (options.hpp). Write the level
// marker as a separate literal ("\x01" "3...") so that the digit does not join the escape.
//
// `format_message` knows the printf directives c, s, d, i, u, o, x, X and p with flags, width,
// precision and the lengths hh, h, l (32 bits, as on the target) and ll; %ls and %lc take UTF-16
// text and write UTF-8. Any other directive ends the output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

std::int32_t print_message(const char* format, ...);
void console_output_utf8(const char* text);
EFI_STATUS console_output_utf16(const CHAR16* text);

// Stores at most size - 1 bytes and a NUL (nothing when size is 0); gives the length of the
// complete text.
std::uint32_t format_message(char* buffer, std::uint32_t size, const char* format, va_list args);
std::uint32_t format_message_to(char* buffer, std::uint32_t size, const char* format, ...);

// The UTF-8 form of at most `max_units` UTF-16 units (fewer when a NUL unit comes first), at most
// `max_bytes` of it and never part of a character: what "%.*ls" gives for text that need not
// end with a NUL unit, without reading past it.
std::uint32_t format_utf16_bounded(char* buffer, std::uint32_t size, const CHAR16* text,
                                   std::size_t max_units, std::uint32_t max_bytes);

KELVO_HIDDEN_END
