// The options that the EFI stub takes from the kernel's command line, and the globals they set.
//
//     apply_command_line_options("quiet efi=novamap,debug video=efifb:auto");
//
// Everything else on the line is ignored here (the whole line still goes to the kernel).
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

// A levelled message prints only when its level is below this: 7 at start, 4 after `quiet`,
// 10 after the `efi` item `debug`.
extern std::int32_t message_level_limit;
extern std::uint8_t kaslr_off;
extern std::uint8_t option_reserved_flag;
extern std::uint8_t initrd_off;
extern std::uint8_t chunking_off;
extern std::uint8_t no_virtual_map;
extern std::uint8_t pci_dma_off;

// Parses a private copy of at most the first 1023 bytes of text (NULL: nothing to do).
EFI_STATUS apply_command_line_options(const char* text);

// Splits the next parameter off a writable text (NULs are written into it); value is NULL for a
// parameter without '='. Gives where the following parameter starts.
char* split_next_param(char* args, char** param, char** value);
bool option_list_has_word(const char* list, const char* word);
bool option_reserved_flag_is_clear();

// Number parsers for option values, with base detection ("0x" hexadecimal, "0" octal).
int take_int_item(const char** cursor, std::int32_t* value);
const char* take_int_list(const char* text, std::int32_t count, std::int32_t* values);
std::uint64_t parse_size_with_suffix(const char* text, const char** end);
