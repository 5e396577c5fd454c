// The image's freestanding C library subset and compiler helper routines.
//
// The image links no C library and no libgcc: these definitions are what the compiled code of
// every subsystem, Debian's ARM libfdt and the compiler's own helper calls resolve to. Other
// subsystems keep using the standard headers (<string.h>, <stdlib.h>) for the declarations;
// this header is for the runtime's own sources and for its tests.
//
// Names: on the target every routine carries its standard name (memcpy, __aeabi_uidiv, ...).
// A host build defines KELVO_RUNTIME_HOST_NAMES, and then RUNTIME_NAME(memcpy) becomes
// runtime_memcpy, so that the very same sources link into a host test beside the host's C
// library and can be compared with it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KELVO_RUNTIME_HOST_NAMES)
#define RUNTIME_NAME(name) runtime_##name
#else
#define RUNTIME_NAME(name) name
#endif

extern "C" {

// Memory (memory.cpp). memcpy, memmove and memset move whole aligned words wherever the
// alignment of the two pointers allows it and never make an unaligned word access.
void* RUNTIME_NAME(memcpy)(void* destination, const void* source, std::size_t count);
void* RUNTIME_NAME(memmove)(void* destination, const void* source, std::size_t count);
void* RUNTIME_NAME(memset)(void* destination, int value, std::size_t count);
int RUNTIME_NAME(memcmp)(const void* left, const void* right, std::size_t count);
void* RUNTIME_NAME(memchr)(const void* memory, int value, std::size_t count);

// Strings (string.cpp).
std::size_t RUNTIME_NAME(strlen)(const char* text);
std::size_t RUNTIME_NAME(strnlen)(const char* text, std::size_t limit);
int RUNTIME_NAME(strcmp)(const char* left, const char* right);
int RUNTIME_NAME(strncmp)(const char* left, const char* right, std::size_t limit);
char* RUNTIME_NAME(strchr)(const char* text, int character);
char* RUNTIME_NAME(strrchr)(const char* text, int character);
char* RUNTIME_NAME(strstr)(const char* text, const char* pattern);

// Unsigned conversion (string_to_number.cpp), with the standard strtoul's meaning: base 0
// detects "0x"/"0X" (hexadecimal), a leading "0" (octal), else decimal.
unsigned long RUNTIME_NAME(strtoul)(const char* text, char** end, int base);

// ARM run-time ABI helpers. Division (division.cpp, division_abi.S); a zero divisor halts in
// report_divide_by_zero (fatal_report.hpp). The two-result forms return the quotient in r0 and
// the remainder in r1 (32-bit), or the quotient in r0:r1 and the remainder in r2:r3 (64-bit,
// assembly only).
std::uint32_t RUNTIME_NAME(__aeabi_uidiv)(std::uint32_t numerator, std::uint32_t denominator);
std::uint64_t RUNTIME_NAME(__aeabi_uidivmod)(std::uint32_t numerator, std::uint32_t denominator);
std::int32_t RUNTIME_NAME(__aeabi_idiv)(std::int32_t numerator, std::int32_t denominator);
std::uint64_t RUNTIME_NAME(__aeabi_idivmod)(std::int32_t numerator, std::int32_t denominator);

// The C++ halves behind the assembly entries __aeabi_uldivmod and __aeabi_ldivmod: the
// quotient is returned, the remainder stored through the last argument.
std::uint64_t RUNTIME_NAME(divide_u64)(std::uint64_t numerator, std::uint64_t denominator,
                                       std::uint64_t* remainder);
std::int64_t RUNTIME_NAME(divide_s64)(std::int64_t numerator, std::int64_t denominator,
                                      std::int64_t* remainder);

// 64-bit shifts and multiply (long_arithmetic.cpp). A shift count of 64 or more shifts every
// bit out (the arithmetic right shift leaves copies of the sign).
std::uint64_t RUNTIME_NAME(__aeabi_llsl)(std::uint64_t value, int count);
std::uint64_t RUNTIME_NAME(__aeabi_llsr)(std::uint64_t value, int count);
std::int64_t RUNTIME_NAME(__aeabi_lasr)(std::int64_t value, int count);
std::uint64_t RUNTIME_NAME(__aeabi_lmul)(std::uint64_t left, std::uint64_t right);

// The run-time ABI's memory entries (aeabi_memory.cpp); note the argument order of memset
// and memclr. The 4 and 8 forms may assume aligned pointers; these accept any.
void RUNTIME_NAME(__aeabi_memcpy)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memcpy4)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memcpy8)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memmove)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memmove4)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memmove8)(void* destination, const void* source, std::size_t count);
void RUNTIME_NAME(__aeabi_memset)(void* destination, std::size_t count, int value);
void RUNTIME_NAME(__aeabi_memset4)(void* destination, std::size_t count, int value);
void RUNTIME_NAME(__aeabi_memset8)(void* destination, std::size_t count, int value);
void RUNTIME_NAME(__aeabi_memclr)(void* destination, std::size_t count);
void RUNTIME_NAME(__aeabi_memclr4)(void* destination, std::size_t count);
void RUNTIME_NAME(__aeabi_memclr8)(void* destination, std::size_t count);

// Zero-bit counts (bit_scan.cpp): what the compiler calls for __builtin_clz and __builtin_ctz
// on ARMv4, which has no CLZ. Both give 32 for a zero word.
int RUNTIME_NAME(__clzsi2)(std::uint32_t value);
int RUNTIME_NAME(__ctzsi2)(std::uint32_t value);

// Stack protector (stack_protector.cpp), used by Debian's libfdt: a constant non-zero guard,
// and a failure that halts in report_buffer_overflow (fatal_report.hpp).
extern const std::uintptr_t RUNTIME_NAME(__stack_chk_guard);
[[noreturn]] void RUNTIME_NAME(__stack_chk_fail)();

}  // extern "C"
