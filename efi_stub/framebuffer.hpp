// The framebuffer description that the kernel finds under KELVO_EFI_FRAMEBUFFER_GUID.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

// 64 packed bytes; its fields are filled from the graphics output's current mode.
struct framebuffer_record {
  std::uint8_t bytes[64];
};
static_assert(sizeof(framebuffer_record) == 64);

// An installed, zeroed record, or NULL.
framebuffer_record* create_framebuffer_record();
// Uninstalls and frees the record; nothing for NULL.
void release_framebuffer_record(framebuffer_record* record);

KELVO_HIDDEN_END
