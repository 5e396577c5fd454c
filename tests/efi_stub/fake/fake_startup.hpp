// Host stand-ins for the start-up stage's libfdt guard-slot entries: no-ops that count calls.
#pragma once

#include <cstdint>

#include "startup/startup.hpp"

namespace fake {

struct startup_calls {
  unsigned guard_enters = 0;
  unsigned guard_leaves = 0;
  std::uint32_t last_saved = 0;
};

// Reset by every fake::firmware constructor.
extern startup_calls startup;

}  // namespace fake
