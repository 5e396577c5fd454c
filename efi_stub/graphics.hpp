// Graphics mode request and selection: the request that the `video=efifb:` option records, and
// the choice of the graphics output and its mode for the framebuffer description.
#pragma once

#include <cstdint>

#include "efi_stub/framebuffer.hpp"
#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

struct graphics_mode_request {
  std::uint32_t kind;  // 0 none, 1 mode number, 2 resolution, 3 automatic, 4 mode list
  std::uint32_t mode_or_width;
  std::uint32_t height;
  std::int32_t pixel_order;
  std::uint8_t depth;
};

extern graphics_mode_request graphics_request;

// Reads the text after "efifb:" into graphics_request; keeps no pointer into it.
void parse_video_mode_request(const char* text);

EFI_STATUS configure_framebuffer(framebuffer_record* record, EFI_GUID* gop_guid,
                                 UINTN handle_buffer_size);

KELVO_HIDDEN_END
