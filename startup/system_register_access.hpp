// The reads and writes of the status and CP15 registers that C++ code on the target makes, one
// instruction each: the EFI stub's processor check (efi_stub/cpu_registers.cpp, which the host
// tests replace with a fake) and the target self-tests. The names of the bits are in
// startup/system_registers.h.
//
//     #include "startup/system_register_access.hpp"
//
//     if ((sysreg::read_cpsr() & mode_mask) == mode_hyp) control = sysreg::read_hsctlr();
//
// A register that is only there on some cores, or only in Hyp mode, is read only there: the
// caller decides, as the comment of its group says.
#pragma once

#include <cstdint>

namespace sysreg {

// MRC and MCR p15, opc1, Rt, CRn, CRm, opc2: the encoding in the order that the instruction
// writes it, so that a reader below reads like the architecture's table of registers.
template <unsigned opc1, unsigned crn, unsigned crm, unsigned opc2>
inline std::uint32_t read_cp15() {
  std::uint32_t value;
  asm volatile("mrc p15, %c1, %0, c%c2, c%c3, %c4"
               : "=r"(value)
               : "i"(opc1), "i"(crn), "i"(crm), "i"(opc2));
  return value;
}

template <unsigned opc1, unsigned crn, unsigned crm, unsigned opc2>
inline void write_cp15(std::uint32_t value) {
  asm volatile("mcr p15, %c1, %0, c%c2, c%c3, %c4"
               :
               : "r"(value), "i"(opc1), "i"(crn), "i"(crm), "i"(opc2)
               : "memory");
}

inline std::uint32_t read_cpsr() {
  std::uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

// Every core.
inline std::uint32_t read_midr() { return read_cp15<0, 0, 0, 0>(); }
inline std::uint32_t read_sctlr() { return read_cp15<0, 1, 0, 0>(); }
inline void write_sctlr(std::uint32_t value) { write_cp15<0, 1, 0, 0>(value); }

// ARMv7 cores (ID_MMFR0 also ARMv6 cores with the CPUID scheme).
inline std::uint32_t read_mpidr() { return read_cp15<0, 0, 0, 5>(); }
inline std::uint32_t read_id_mmfr0() { return read_cp15<0, 0, 1, 4>(); }

// Cores with an MMU (the short-descriptor registers; TTBCR from ARMv6 on).
inline std::uint32_t read_ttbr0() { return read_cp15<0, 2, 0, 0>(); }
inline std::uint32_t read_ttbcr() { return read_cp15<0, 2, 0, 2>(); }
inline std::uint32_t read_dacr() { return read_cp15<0, 3, 0, 0>(); }

// Cores with a protection unit (ARM940T, ARM946E-S): region 7's registers, and the region
// bits at the places where MMU cores have TTBR0 (c2) and DACR (c3).
inline std::uint32_t read_mpu_data_region7() { return read_cp15<0, 6, 7, 0>(); }
inline std::uint32_t read_mpu_insn_region7() { return read_cp15<0, 6, 7, 1>(); }
inline std::uint32_t read_mpu_data_cacheable() { return read_cp15<0, 2, 0, 0>(); }
inline std::uint32_t read_mpu_insn_cacheable() { return read_cp15<0, 2, 0, 1>(); }
inline std::uint32_t read_mpu_bufferable() { return read_cp15<0, 3, 0, 0>(); }
inline std::uint32_t read_mpu_data_access() { return read_cp15<0, 5, 0, 0>(); }
inline std::uint32_t read_mpu_insn_access() { return read_cp15<0, 5, 0, 1>(); }

// Hyp mode only.
inline std::uint32_t read_vpidr() { return read_cp15<4, 0, 0, 0>(); }
inline std::uint32_t read_vmpidr() { return read_cp15<4, 0, 0, 5>(); }
inline std::uint32_t read_hsctlr() { return read_cp15<4, 1, 0, 0>(); }
inline std::uint32_t read_hcr() { return read_cp15<4, 1, 1, 0>(); }
inline std::uint32_t read_hdcr() { return read_cp15<4, 1, 1, 1>(); }
inline std::uint32_t read_hcptr() { return read_cp15<4, 1, 1, 2>(); }
inline std::uint32_t read_hstr() { return read_cp15<4, 1, 1, 3>(); }
inline std::uint32_t read_hvbar() { return read_cp15<4, 12, 0, 0>(); }

}  // namespace sysreg
