#include "tests/efi_stub/fake/fake_startup.hpp"

namespace fake {
startup_calls startup;
}

// The value the slot "held" before: what leave must be given back.
constexpr std::uint32_t fake_saved_slot = 0x5107;

extern "C" std::uint32_t libfdt_guard_slot_enter() {
  ++fake::startup.guard_enters;
  return fake_saved_slot;
}

extern "C" void libfdt_guard_slot_leave(std::uint32_t saved) {
  ++fake::startup.guard_leaves;
  fake::startup.last_saved = saved;
}
