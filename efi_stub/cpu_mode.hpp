// The processor check and the processor-state record that the kernel finds under
// KELVO_EFI_CPU_MODE_GUID: the mode and system control register at entry and at exit.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

struct cpu_mode_record {
  std::uint32_t entry_cpsr;
  std::uint32_t entry_sctlr;  // HSCTLR when entered in Hyp mode
  std::uint32_t exit_cpsr;
  std::uint32_t exit_sctlr;
};
static_assert(sizeof(cpu_mode_record) == 16);

// 0 until the record is allocated.
extern cpu_mode_record* cpu_mode_record_ptr;

// Prints the mode, installs the record and refuses a processor without LPAE (EFI_UNSUPPORTED).
EFI_STATUS check_cpu_and_record_mode();

// After ExitBootServices: completes the record; uses no firmware service.
void record_cpu_mode_at_exit();

KELVO_HIDDEN_END
