#include "tests/efi_stub/stub_globals.hpp"

#include <cstring>
#include <string_view>

namespace {

// The stub defines its globals with constant initialisers only, so they hold their load values
// until a test changes them; this runs before every other initialiser of the program (a fake
// firmware at namespace scope would already set system_table).
__attribute__((constructor(101))) void keep_values_at_load() {
  for (std::size_t i = 0; i < stub_global_count; ++i) {
    std::memcpy(stub_globals[i].at_load, stub_globals[i].live, stub_globals[i].size);
  }
}

}  // namespace

void reset_stub_globals() {
  for (std::size_t i = 0; i < stub_global_count; ++i) {
    const stub_global& g = stub_globals[i];
    if (std::string_view(g.name) != "system_table") std::memcpy(g.live, g.at_load, g.size);
  }
}
