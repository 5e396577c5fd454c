#include "efi_stub/cpu_registers.hpp"

#include "startup/system_register_access.hpp"

std::uint32_t read_cpsr() { return sysreg::read_cpsr(); }
std::uint32_t read_sctlr() { return sysreg::read_sctlr(); }
std::uint32_t read_hsctlr() { return sysreg::read_hsctlr(); }
std::uint32_t read_id_mmfr0() { return sysreg::read_id_mmfr0(); }
