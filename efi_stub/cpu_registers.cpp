/*
 * Moves one ARM system register per function into a general register; volatile makes the compiler
 * perform the read at each call instead of reusing an earlier value.
 */
#include "efi_stub/cpu_registers.hpp"

std::uint32_t read_cpsr() {
  std::uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

std::uint32_t read_sctlr() {
  std::uint32_t value;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));  // SCTLR
  return value;
}

std::uint32_t read_hsctlr() {
  std::uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));  // HSCTLR
  return value;
}

std::uint32_t read_id_mmfr0() {
  std::uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));  // ID_MMFR0
  return value;
}
