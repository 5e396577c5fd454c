#include "efi_stub/cpu_mode.hpp"

#include <cstdint>

#include "efi_stub/cpu_registers.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"
#include "startup/system_registers.h"

cpu_mode_record* cpu_mode_record_ptr = nullptr;

namespace {

bool in_hyp_mode(std::uint32_t cpsr) { return (cpsr & mode_mask) == mode_hyp; }

std::uint32_t control_register(std::uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}
// Whichever it is, sctlr_m is its MMU enable.
static_assert(sctlr_m == hsctlr_m);

// ID_MMFR0's VMSA field, taken as a signed 4-bit number: 5 and above is VMSAv7 with LPAE.
bool has_lpae() {
  std::int32_t vmsa = static_cast<std::int32_t>(read_id_mmfr0() & id_mmfr0_vmsa_mask);
  if (vmsa >= 8) vmsa -= 16;
  return vmsa >= 5;
}

}  // namespace

EFI_STATUS check_cpu_and_record_mode() {
  std::uint32_t cpsr = read_cpsr();
  std::uint32_t control = control_register(cpsr);
  print_info("Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
             (control & sctlr_m) != 0 ? "en" : "dis");

  EFI_STATUS status = allocate_pool(EfiLoaderData, sizeof(cpu_mode_record), &cpu_mode_record_ptr);
  if (status != EFI_SUCCESS) {
    print_error("allocate_pool() failed\n");
    return status;
  }
  cpu_mode_record_ptr->entry_cpsr = cpsr;
  cpu_mode_record_ptr->entry_sctlr = control;

  status = install_configuration_table(KELVO_EFI_CPU_MODE_GUID, cpu_mode_record_ptr);
  if (status != EFI_SUCCESS) {
    print_error("install_configuration_table() failed\n");
    free_pool(cpu_mode_record_ptr);
    return status;
  }

  if (has_lpae()) return EFI_SUCCESS;
  print_error("This LPAE kernel is not supported by your CPU\n");
  install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr);
  free_pool(cpu_mode_record_ptr);
  return EFI_UNSUPPORTED;
}

void record_cpu_mode_at_exit() {
  std::uint32_t cpsr = read_cpsr();
  cpu_mode_record_ptr->exit_cpsr = cpsr;
  cpu_mode_record_ptr->exit_sctlr = control_register(cpsr);
}
