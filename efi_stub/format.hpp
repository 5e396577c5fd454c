// The EFI stub's text formatter, behind `print_message` (print.hpp) and the command line.
//
//     char line[64];
//     format_message_to(line, sizeof line, "%s=%u", name, value);
//
// `format_message` knows the printf directives c, s, d, i, u, o, x, X and p with flags, width,
// precision and the lengths hh, h, l (32 bits, as on the target) and ll; %ls and %lc take UTF-16
// text and write UTF-8. Any other directive ends the output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"

// Stores at most size - 1 bytes and a NUL (nothing when size is 0); gives the length of the
// complete text.
std::uint32_t format_message(char* buffer, std::uint32_t size, const char* format, va_list args);
std::uint32_t format_message_to(char* buffer, std::uint32_t size, const char* format, ...);

// The UTF-8 form of at most `max_units` UTF-16 units (fewer when a NUL unit comes first), at most
// `max_bytes` of it and never part of a character: what "%.*ls" gives for text that need not
// end with a NUL unit, without reading past it.
std::uint32_t format_utf16_bounded(char* buffer, std::uint32_t size, const CHAR16* text,
                                   std::size_t max_units, std::uint32_t max_bytes);
