/*
 * Serves a graphics output protocol from a table of modes, with everything the stub can see placed
 * in firmware memory. The constructor builds one record of protocol, mode block and back pointer,
 * and the static thunks follow that pointer from the protocol they are called with to the C++
 * object. Their work runs inside the firmware's gate, so a forced status leaves the output's state
 * untouched. Changes of mode or base end in describe_current, which publishes the current mode
 * afresh. The object must stay alive while the stub may call the protocol.
 */
#include "tests/efi_stub/fake/fake_graphics.hpp"

#include <cstring>
#include <new>
#include <string>

#include "efi_stub/uefi/simple_text_output.hpp"

namespace fake {

namespace {

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION information(const graphics_mode& m) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.Version = 0;
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(m.pixel_format);
  info.PixelInformation = m.masks;
  // A zero stride becomes the width: rgb(800, 600) reports 800, while rgb(800, 600, 832) keeps
  // 832.
  info.PixelsPerScanLine = m.pixels_per_scan_line != 0 ? m.pixels_per_scan_line : m.width;
  return info;
}

}  // namespace

graphics_mode rgb(UINT32 width, UINT32 height, UINT32 pixels_per_scan_line) {
  return {width, height, PixelRedGreenBlueReserved8BitPerColor, {}, pixels_per_scan_line};
}

graphics_mode bgr(UINT32 width, UINT32 height, UINT32 pixels_per_scan_line) {
  return {width, height, PixelBlueGreenRedReserved8BitPerColor, {}, pixels_per_scan_line};
}

graphics_mode bit_mask(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue,
                       UINT32 reserved, UINT32 pixels_per_scan_line) {
  return {width, height, PixelBitMask, {red, green, blue, reserved}, pixels_per_scan_line};
}

graphics_mode blt_only(UINT32 width, UINT32 height) {
  return {width, height, PixelBltOnly, {}, width};
}

std::vector<graphics_mode> ramfb_modes() { return {bgr(640, 480), bgr(800, 600), bgr(1024, 768)}; }

struct graphics_thunks {
  static graphics_output& owner(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
    // The cast relies on protocol being the first member of record.
    return *reinterpret_cast<graphics_output::record*>(self)->owner;
  }

  static EFI_STATUS QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 n, UINTN* size,
                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    graphics_output& out = owner(self);
    return out.fw_.gate("GraphicsOutput.QueryMode", std::to_string(n), [&]() -> EFI_STATUS {
      if (size == nullptr || info == nullptr || n >= out.modes_.size())
        return EFI_INVALID_PARAMETER;
      // A mode listed in several sets fails first, then answers NULL, and only then answers short.
      if (out.failing_queries.count(n) != 0) return EFI_DEVICE_ERROR;
      if (out.null_queries.count(n) != 0) {
        *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
        *info = nullptr;
        return EFI_SUCCESS;
      }
      // The full record has 36 bytes, so 32 cut off its last field, PixelsPerScanLine. The pool
      // block is just as short, so reading that field runs past the buffer.
      const std::size_t bytes =
          out.short_queries.count(n) != 0 ? 32 : sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
      void* copy = out.fw_.pool_memory(bytes);
      if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
      const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION whole = information(out.modes_[n]);
      std::memcpy(copy, &whole, bytes);
      *size = bytes;
      *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(copy);
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 n) {
    graphics_output& out = owner(self);
    return out.fw_.gate("GraphicsOutput.SetMode", std::to_string(n), [&]() -> EFI_STATUS {
      // Noted before the checks, so refused requests are listed too, but not those that the gate
      // answered itself.
      out.set_mode_calls.push_back(n);
      if (out.set_mode_status != EFI_SUCCESS) return out.set_mode_status;
      if (n >= out.modes_.size()) return EFI_UNSUPPORTED;
      // The number must be stored first, because describe_current reads it to pick the table
      // entry.
      out.record_->mode.Mode = n;
      out.describe_current();
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                        EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN,
                        UINTN) {
    return owner(self).fw_.gate("GraphicsOutput.Blt", "", [] { return EFI_SUCCESS; });
  }
};

graphics_output::graphics_output(firmware& fw, std::vector<graphics_mode> modes, UINT32 current)
    : fw_(fw), modes_(std::move(modes)) {
  // Value-initialised so that mode.Info starts as null, which tells the first describe_current
  // that there is no old record to spoil.
  record_ = new (fw.firmware_memory(sizeof(record))) record{};
  record_->owner = this;
  record_->protocol.QueryMode = graphics_thunks::QueryMode;
  record_->protocol.SetMode = graphics_thunks::SetMode;
  record_->protocol.Blt = graphics_thunks::Blt;
  record_->protocol.Mode = &record_->mode;
  record_->mode.MaxMode = static_cast<UINT32>(modes_.size());
  record_->mode.Mode = current;
  describe_current();
  handle_ = fw.new_handle();
  fw.install(handle_, &record_->protocol);
}

graphics_output::graphics_output(firmware& fw, std::vector<graphics_mode> modes, UINT32 current,
                                 console_tag_t)
    : graphics_output(fw, std::move(modes), current) {
  // Firmware tags its console devices with an interface-less protocol.
  fw.install_protocol(handle_, CONSOLE_OUTPUT_TAG_GUID, nullptr);
}

// Takes effect at once, and like a mode change it replaces Info and spoils the previous record.
void graphics_output::set_frame_buffer_base(EFI_PHYSICAL_ADDRESS base) {
  base_ = base;
  describe_current();
}

void graphics_output::describe_current() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode = record_->mode;
  // A new record for every mode, and the old one spoiled, as a firmware that reallocates it.
  auto* info = new (fw_.firmware_memory(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)))
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{};
  if (mode.Info != nullptr) std::memset(mode.Info, 0xEE, sizeof *mode.Info);
  mode.Info = info;
  mode.SizeOfInfo = sizeof *info;
  // A current mode outside the table, which the constructor accepts, leaves a zeroed Info and no
  // framebuffer.
  if (mode.Mode >= modes_.size()) {
    mode.FrameBufferBase = 0;
    mode.FrameBufferSize = 0;
    return;
  }
  *info = information(modes_[mode.Mode]);
  bool blt_only = static_cast<INT32>(info->PixelFormat) > PixelBitMask;
  mode.FrameBufferBase = blt_only ? 0 : base_;
  // Four bytes per pixel for every format, counted by stride: 800x600 gives 1920000 bytes, with a
  // stride of 832 it is 1996800. The product is 32 bits wide, so modes must stay below 4 GiB.
  mode.FrameBufferSize = blt_only ? 0 : info->PixelsPerScanLine * info->VerticalResolution * 4;
}

}  // namespace fake
