// Graphics mode request and selection: the request that the `video=efifb:` option records, and
// the choice of the graphics output and its mode for the framebuffer description.
//
//     parse_video_mode_request("1024x768-bgr,auto");   // the last valid item wins: automatic
//     ...
//     configure_framebuffer(record, &graphics_output_guid, size_from_the_probe);
//
// Without a request the mode that the firmware set stays. Every failure in choosing or setting
// a mode is reported and falls back to the current mode; only a missing handle list or no
// usable graphics output makes configure_framebuffer fail.
#pragma once

#include <cstdint>

#include "efi_stub/framebuffer.hpp"
#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/simple_text_input.hpp"

// Values of graphics_mode_request::kind; anything above graphics_request_list counts as none.
constexpr std::uint32_t graphics_request_none = 0;
constexpr std::uint32_t graphics_request_mode = 1;
constexpr std::uint32_t graphics_request_resolution = 2;
constexpr std::uint32_t graphics_request_auto = 3;
constexpr std::uint32_t graphics_request_list = 4;

// Values of graphics_mode_request::pixel_order for a resolution request.
constexpr std::int32_t pixel_order_rgb = 0;
constexpr std::int32_t pixel_order_bgr = 1;
constexpr std::int32_t pixel_order_any = -1;

struct graphics_mode_request {
  std::uint32_t kind;
  std::uint32_t mode_or_width;  // mode: the mode number; resolution: the width
  std::uint32_t height;
  std::int32_t pixel_order;
  std::uint8_t depth;  // as pixel_depth gives it; 0 accepts any
};

// All zero at load: no request.
extern graphics_mode_request graphics_request;

// Reads the text after "efifb:" into graphics_request; keeps no pointer into it.
void parse_video_mode_request(const char* text);

// True when text begins with all of prefix (case matters).
bool has_prefix(const char* text, const char* prefix);

// Picks a graphics output among the handles that a LocateHandle probe for gop_guid counted
// (handle_buffer_size bytes), sets the requested mode and fills record from it. Fails only
// with the status of the handle list or EFI_NOT_FOUND; the caller then releases the record.
EFI_STATUS configure_framebuffer(framebuffer_record* record, EFI_GUID* gop_guid,
                                 UINTN handle_buffer_size);

// Waits for a key stroke on the console input (read into *key) or for the time to pass:
// ReadKeyStroke's status, EFI_TIMEOUT, EFI_UNSUPPORTED without console input, or the status of
// a failing event call.
EFI_STATUS await_key_or_timeout(std::uint32_t microseconds, EFI_INPUT_KEY* key);
