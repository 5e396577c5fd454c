#pragma once
// The runtime's two fatal reports: a zero divisor (division.cpp, division_abi.S) and a failed
// stack check (stack_protector.cpp) end in them, and neither returns.
//
// The runtime calls them and defines neither, so that it depends on nothing above it: the
// image's link resolves them to the decompressor's (decompressor/halt.cpp, where each ends in
// halt_with_message with its text), and the runtime's tests link stand-ins of their own
// (tests/runtime/halt_stubs.cpp, tests/runtime/target/selftest.cpp).

#include <cstdint>

extern "C" {

[[noreturn]] void report_divide_by_zero();
// The three arguments are ignored; the stack protector passes zeros.
[[noreturn]] void report_buffer_overflow(std::int32_t, std::int32_t, std::int32_t);

}  // extern "C"
