// Interim versions of the boot steps for devices that this build does not handle yet: the TPM
// event log, the initial RAM disk and the random seed. Each does what the boot does on a
// firmware without that device, so the rest of the boot runs end to end.
#include "efi_stub/firmware.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/tpm.hpp"

// No event log to hand over.
void keep_measured_log() {}

// No initial RAM disk.
EFI_STATUS fetch_initial_ramdisk(EFI_LOADED_IMAGE_PROTOCOL*, std::uint32_t, std::uint32_t,
                                 initrd_location_table**) {
  return EFI_SUCCESS;
}

// No seed.
EFI_STATUS install_boot_seed() { return EFI_NOT_FOUND; }
