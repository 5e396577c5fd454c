// Console messages of the EFI stub.
//
//     print_error("Failed to relocate kernel\n");     // "EFI stub: ERROR: Failed to relocate ..."
//     print_info("Booting Kelvo Kernel...\n");       // "EFI stub: Booting Kelvo Kernel..."
//     print_message("Available graphics modes are 0-%u\n", max);   // no level: always printed
//
// A message has a level: 3 for print_error, 4 for print_warning, 6 for print_info, 7 for
// print_debug. It is printed only when its level is below `message_level_limit` (options.hpp),
// and then begins with "EFI stub: " and, for levels 3, 4 and 7, the level's word ("ERROR: ",
// "WARNING: ", "DEBUG: "). The text is formatted by `format_message` (format.hpp) into 256 bytes
// together with that word; longer output is cut to 255 bytes and followed by
// "[Message truncated]\n".
//
// `print_message` takes the level from the format itself: a format that begins with the byte
// 0x01 and a digit 0..7 carries that level, and its text carries the word, so that
// print_message("\x01" "3ERROR: x\n") prints exactly what print_error("x\n") prints. Write such a
// marker as a separate literal ("\x01" "3...") so that the digit does not join the escape.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

std::int32_t print_message(const char* format, ...);
void console_output_utf8(const char* text);
EFI_STATUS console_output_utf16(const CHAR16* text);

// What the helpers below call: `word` goes in front of the formatted text.
void print_at_level(std::int32_t level, const char* word, const char* format, ...);

template <typename... Args>
inline void print_error(const char* format, Args... args) {
  print_at_level(3, "ERROR: ", format, args...);
}
template <typename... Args>
inline void print_warning(const char* format, Args... args) {
  print_at_level(4, "WARNING: ", format, args...);
}
template <typename... Args>
inline void print_info(const char* format, Args... args) {
  print_at_level(6, "", format, args...);
}
template <typename... Args>
inline void print_debug(const char* format, Args... args) {
  print_at_level(7, "DEBUG: ", format, args...);
}
