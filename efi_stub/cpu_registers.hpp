// Reads of the processor registers behind the processor check and the state record.
//
// In the image these are single instructions, the readers of startup/system_register_access.hpp
// (cpu_registers.cpp); host tests link a fake whose values they set
// (tests/efi_stub/fake/fake_cpu.hpp).
#pragma once

#include <cstdint>

std::uint32_t read_cpsr();
std::uint32_t read_sctlr();
// Only meaningful, and only read, in Hyp mode.
std::uint32_t read_hsctlr();
std::uint32_t read_id_mmfr0();
