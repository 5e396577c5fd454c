// What the host stand-ins for the halting reports (halt_stubs.cpp) do: they print the real
// report's text and exit with this code.
#pragma once

namespace runtime_test {
constexpr int halted_exit_code = 3;
}
