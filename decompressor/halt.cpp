#include "halt.hpp"

#include "../runtime/fatal_report.hpp"
#include "host_seams.hpp"
#include "text_output.hpp"

#ifdef KELVO_HOST_BUILD
void (*halt_hook)(const char* message);
#endif

void halt_with_message(const char* message) {
  put_text("\n\n");
  put_text(message);
  put_text("\n\n -- System halted");
#ifdef KELVO_HOST_BUILD
  if (halt_hook != nullptr) halt_hook(message);
#endif
  // A branch to itself: nothing is retried and nothing returns to the caller.
  for (;;) __asm__ volatile("");
}

void report_divide_by_zero() { halt_with_message("Attempting division by 0!"); }

void report_buffer_overflow(std::int32_t, std::int32_t, std::int32_t) {
  halt_with_message("detected buffer overflow");
}
