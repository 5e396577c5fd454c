// Interim versions of the boot steps for a device that this build does not handle yet: the
// graphics framebuffer. Each does what the boot does on a firmware without that device, so the
// rest of the boot runs end to end.
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/graphics.hpp"

graphics_mode_request graphics_request KELVO_EFI_DATA = {};

// No request is recorded: the firmware's current mode stays.
void parse_video_mode_request(const char*) {}

// No framebuffer description.
framebuffer_record* create_framebuffer_record() { return nullptr; }

void release_framebuffer_record(framebuffer_record*) {}

// No usable graphics output.
EFI_STATUS configure_framebuffer(framebuffer_record*, EFI_GUID*, UINTN) { return EFI_NOT_FOUND; }
