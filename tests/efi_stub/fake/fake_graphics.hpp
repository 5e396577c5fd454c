// A fake graphics output: EFI_GRAPHICS_OUTPUT_PROTOCOL with a table of modes on a handle of its
// own, optionally also carrying the console-output tag that firmware puts on its console
// devices. QueryMode and SetMode go through the firmware's gate (logged as
// "GraphicsOutput.QueryMode" and "GraphicsOutput.SetMode", with the mode number as detail), so
// they can be made to fail like any service.
//
//     fake::firmware fw;
//     fake::graphics_output ramfb(fw, fake::ramfb_modes(), 1);          // 800x600 current
//     fake::graphics_output gpu(fw, {fake::blt_only(1280, 800)}, 0);    // nothing to draw into
//     fake::graphics_output console(fw, fake::ramfb_modes(), 0, fake::console_tag);
//
// Like real firmware, QueryMode hands out a fresh mode-information record from pool that the
// caller gives back with FreePool, and SetMode replaces the Mode record's Info with a new record
// and scribbles over the old one, so a caller that reads a stale Info after SetMode sees
// garbage.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/graphics_output.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

struct graphics_mode {
  UINT32 width = 0;
  UINT32 height = 0;
  INT32 pixel_format = PixelBlueGreenRedReserved8BitPerColor;
  EFI_PIXEL_BITMASK masks{};
  UINT32 pixels_per_scan_line = 0;  // 0: the width
};

graphics_mode rgb(UINT32 width, UINT32 height, UINT32 pixels_per_scan_line = 0);
graphics_mode bgr(UINT32 width, UINT32 height, UINT32 pixels_per_scan_line = 0);
graphics_mode bit_mask(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue,
                       UINT32 reserved, UINT32 pixels_per_scan_line = 0);
graphics_mode blt_only(UINT32 width, UINT32 height);
// The three modes that QEMU's ramfb offers: 640x480, 800x600 and 1024x768, all blue-green-red.
std::vector<graphics_mode> ramfb_modes();

enum console_tag_t { console_tag };

class graphics_output {
 public:
  // Installs the protocol on a new handle, after every handle made before.
  graphics_output(firmware& fw, std::vector<graphics_mode> modes, UINT32 current);
  graphics_output(firmware& fw, std::vector<graphics_mode> modes, UINT32 current, console_tag_t);
  graphics_output(const graphics_output&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() const { return &record_->protocol; }
  UINT32 current_mode() const { return record_->mode.Mode; }

  // What the framebuffer base of every mode is (ramfb keeps one base for all its modes).
  void set_frame_buffer_base(EFI_PHYSICAL_ADDRESS base);
  // Answers of this output alone, before it does anything.
  EFI_STATUS set_mode_status = EFI_SUCCESS;
  std::set<UINT32> failing_queries;
  // Modes whose QueryMode answers with a record of only 32 bytes, and says so in SizeOfInfo.
  std::set<UINT32> short_queries;
  // Modes whose QueryMode answers EFI_SUCCESS and the whole record's size, but no record (NULL).
  std::set<UINT32> null_queries;
  // Mode numbers that SetMode was asked for, in order.
  std::vector<UINT32> set_mode_calls;

  struct record {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    graphics_output* owner;
  };

 private:
  void describe_current();

  firmware& fw_;
  std::vector<graphics_mode> modes_;
  record* record_;
  EFI_HANDLE handle_;
  EFI_PHYSICAL_ADDRESS base_ = 0x40000000;
  friend struct graphics_thunks;
};

}  // namespace fake
