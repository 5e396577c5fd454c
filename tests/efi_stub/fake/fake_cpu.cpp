#include "tests/efi_stub/fake/fake_cpu.hpp"

#include "efi_stub/cpu_registers.hpp"

namespace fake {
cpu_registers cpu;
}

std::uint32_t read_cpsr() { return fake::cpu.cpsr; }
std::uint32_t read_sctlr() {
  ++fake::cpu.sctlr_reads;
  return fake::cpu.sctlr;
}
std::uint32_t read_hsctlr() {
  ++fake::cpu.hsctlr_reads;
  return fake::cpu.hsctlr;
}
std::uint32_t read_id_mmfr0() { return fake::cpu.id_mmfr0; }
