// Host stand-ins for the runtime's fatal reports (runtime/fatal_report.hpp): print the text that
// the image's reports (decompressor/halt.cpp) hand to halt_with_message and end the process, so
// that death tests can see which report ran.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/fatal_report.hpp"
#include "tests/runtime/halt_stubs.hpp"

extern "C" void report_divide_by_zero() {
  std::fputs("Attempting division by 0!\n", stderr);
  std::_Exit(runtime_test::halted_exit_code);
}

extern "C" void report_buffer_overflow(std::int32_t, std::int32_t, std::int32_t) {
  std::fputs("detected buffer overflow\n", stderr);
  std::_Exit(runtime_test::halted_exit_code);
}
