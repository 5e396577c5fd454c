// The processor registers as host tests set them. The defaults are those of the 32-bit ARM
// UEFI firmware under QEMU: Supervisor mode, MMU on, LPAE present.
#pragma once

#include <cstdint>

namespace fake {

struct cpu_registers {
  std::uint32_t cpsr = 0x600001d3;
  std::uint32_t sctlr = 0x00c5187d;
  std::uint32_t hsctlr = 0x30c50830;
  std::uint32_t id_mmfr0 = 0x10201105;
  unsigned hsctlr_reads = 0;
  unsigned sctlr_reads = 0;
};

// Reset by every fake::firmware constructor.
extern cpu_registers cpu;

}  // namespace fake
