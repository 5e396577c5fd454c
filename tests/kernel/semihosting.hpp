// ARM semihosting calls that the test kernel reports through: QEMU started with -semihosting
// answers them in any mode, without a UART.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstdint>

namespace semihosting {

enum class operation : std::uint32_t {
  write0 = 0x04,  // SYS_WRITE0: print a NUL-terminated text
  get_cmdline = 0x15,  // SYS_GET_CMDLINE: the text QEMU was given with -append
  exit_extended = 0x20,  // SYS_EXIT_EXTENDED: end the run with an exit code
};

inline constexpr std::uint32_t application_exit = 0x20026;  // ADP_Stopped_ApplicationExit

inline std::uint32_t call(operation op, const void* argument) {
  register std::uint32_t r0 asm("r0") = static_cast<std::uint32_t>(op);
  register const void* r1 asm("r1") = argument;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

inline void write0(const char* text) { call(operation::write0, text); }

[[noreturn]] inline void exit_extended(std::uint32_t code) {
  const std::uint32_t block[2] = {application_exit, code};
  call(operation::exit_extended, block);
  for (;;) {
  }
}

}  // namespace semihosting

#pragma GCC visibility pop
