// The processor check and the processor-state record that the kernel finds under
// KELVO_EFI_CPU_MODE_GUID: the mode and system control register at entry and at exit.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

// The configuration table of the record below; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_CPU_MODE_GUID = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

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
