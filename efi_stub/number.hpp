// Numbers in the values of command-line options (options.cpp) and of the graphics request
// (graphics.cpp):
//
//     const char* end;
//     std::uint64_t size = parse_unsigned_number("0x10M", &end, 0);   // 16, end at "M"
#pragma once

#include <cstdint>

// The unsigned number at `text` in `base` (2 to 16), or with base 0 detected: "0x" or "0X"
// before a hexadecimal digit gives base 16, another leading "0" base 8, anything else base 10.
// *end is where the digits stop (`text` itself when there are none). No blanks or signs are
// skipped, and a number beyond 64 bits keeps its low 64 bits.
std::uint64_t parse_unsigned_number(const char* text, const char** end, unsigned base);
