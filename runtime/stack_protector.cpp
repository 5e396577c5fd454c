// The stack protector's guard and failure routine. Debian's ARM libfdt is built with the
// stack protector, so its functions compare a stack copy of this word on return.
//
// The guard is a constant in read-only data, not a variable: the image has no source of
// randomness before the kernel runs, and the guard is read on paths that run before the
// start-up stage has cleared or corrected anything (the RAM-start check), so a word that
// never changes is the one value that is right on every path. Its first byte in memory is
// a zero and the others a line feed and 0xFF, where string and line copies stop: an overrun
// by such a copy cannot rewrite the guard and go on past it.
#include "runtime/runtime.hpp"

#include "runtime/fatal_report.hpp"

#include <cstdint>

extern "C" {

const std::uintptr_t RUNTIME_NAME(__stack_chk_guard) = 0xFF0A5C00u;

// report_buffer_overflow ignores its arguments.
void RUNTIME_NAME(__stack_chk_fail)() { report_buffer_overflow(0, 0, 0); }

}  // extern "C"
