// The start-up stage's entries that the EFI stub calls, as host no-ops that count their calls.
#include "tests/efi/fake/fake_startup.hpp"

namespace fake {
startup_calls startup;
}

std::uint32_t libfdt_guard_slot_enter() {
  ++fake::startup.guard_enters;
  return 0;
}

void libfdt_guard_slot_leave(std::uint32_t saved) {
  ++fake::startup.guard_leaves;
  fake::startup.last_saved = saved;
}
