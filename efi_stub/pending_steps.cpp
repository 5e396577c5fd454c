// Interim versions of the boot steps for devices that this build does not handle yet: the
// graphics framebuffer, the TPM event log, the initial RAM disk and the random seed. Each does
// what the boot does on a firmware without that device, so the rest of the boot runs end to end.
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/tpm.hpp"

graphics_mode_request graphics_request KELVO_EFI_DATA = {};

// No request is recorded: the firmware's current mode stays.
void parse_video_mode_request(const char*) {}

// No framebuffer description.
framebuffer_record* create_framebuffer_record() { return nullptr; }

void release_framebuffer_record(framebuffer_record*) {}

// No usable graphics output.
EFI_STATUS configure_framebuffer(framebuffer_record*, EFI_GUID*, UINTN) { return EFI_NOT_FOUND; }

// No event log to hand over.
void keep_measured_log() {}

// No initial RAM disk.
EFI_STATUS fetch_initial_ramdisk(EFI_LOADED_IMAGE_PROTOCOL*, std::uint32_t, std::uint32_t,
                                 initrd_location_table**) {
  return EFI_SUCCESS;
}

// No seed.
EFI_STATUS install_boot_seed() { return EFI_NOT_FOUND; }
