#include "efi_stub/framebuffer.hpp"

#include "efi_stub/firmware.hpp"

namespace {

constexpr std::int32_t pixel_format_rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr std::int32_t pixel_format_bit_mask = PixelBitMask;
constexpr std::uint8_t eight_bit_depth = 32;
constexpr std::uint16_t eight_bit_bytes_per_pixel = 4;

// Number of the highest set bit minus that of the lowest plus 1; 0 for no bits.
std::uint8_t bit_span(std::uint32_t bits) {
  // Both builtins are undefined for 0, hence the early return. 0x00FF0000 has 8 zeros above its
  // bits and 16 below: 32 - 8 - 16 = 8.
  if (bits == 0) return 0;
  return static_cast<std::uint8_t>(32 - __builtin_clz(bits) - __builtin_ctz(bits));
}

struct colour_layout {
  std::uint8_t red_position, green_position, blue_position;
};
constexpr colour_layout rgb_layout = {0, 8, 16};
constexpr colour_layout bgr_layout = {16, 8, 0};
constexpr std::uint8_t reserved_position_8bit = 24;

}  // namespace

framebuffer_record* create_framebuffer_record() {
  framebuffer_record* record = nullptr;
  if (allocate_pool(EfiACPIReclaimMemory, sizeof(framebuffer_record), &record) != EFI_SUCCESS)
    return nullptr;
  // Pool memory arrives with arbitrary contents. Clearing it before the install keeps them out of
  // the table, and fill_framebuffer_record relies on it because it ORs into flags.
  __builtin_memset(record, 0, sizeof *record);
  if (install_configuration_table(KELVO_EFI_FRAMEBUFFER_GUID, record) != EFI_SUCCESS) {
    // The caller gets only NULL, so the record has to be freed here.
    free_pool(record);
    return nullptr;
  }
  return record;
}

void release_framebuffer_record(framebuffer_record* record) {
  if (record == nullptr) return;
  // The table goes before its memory, so the kernel can never find a freed record.
  install_configuration_table(KELVO_EFI_FRAMEBUFFER_GUID, nullptr);
  free_pool(record);
}

void mask_position_width(std::uint32_t mask, std::uint8_t* mask_position, std::uint8_t* mask_size) {
  *mask_position = mask == 0 ? 0 : static_cast<std::uint8_t>(__builtin_ctz(mask));
  *mask_size = bit_span(mask);
}

std::uint8_t pixel_depth(std::int32_t pixel_format, const EFI_PIXEL_BITMASK& pixel_information) {
  if (pixel_format != pixel_format_bit_mask) return eight_bit_depth;
  // With masks 0x3F0000, 0x3F00 and 0x3F the union is 0x3F3F3F, a span of 22, although only 18
  // bits are used.
  return bit_span(pixel_information.RedMask | pixel_information.GreenMask |
                  pixel_information.BlueMask | pixel_information.ReservedMask);
}

void fill_framebuffer_record(framebuffer_record* record,
                             const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* gop_mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop_mode->Info;
  auto format = static_cast<std::int32_t>(info.PixelFormat);

  record->type = framebuffer_type_efi;
  record->width = static_cast<std::uint16_t>(info.HorizontalResolution);
  record->height = static_cast<std::uint16_t>(info.VerticalResolution);

  std::uint64_t base = gop_mode->FrameBufferBase;
  record->base_low = static_cast<std::uint32_t>(base);
  record->base_high = static_cast<std::uint32_t>(base >> 32);
  if (record->base_high != 0) record->flags |= framebuffer_flag_base_above_4g;

  record->word_50 = 1;

  if (format == pixel_format_bit_mask) {
    std::uint8_t position = 0, size = 0;
    mask_position_width(info.PixelInformation.RedMask, &position, &size);
    record->red_position = position;
    record->red_size = size;
    mask_position_width(info.PixelInformation.GreenMask, &position, &size);
    record->green_position = position;
    record->green_size = size;
    mask_position_width(info.PixelInformation.BlueMask, &position, &size);
    record->blue_position = position;
    record->blue_size = size;
    mask_position_width(info.PixelInformation.ReservedMask, &position, &size);
    record->reserved_position = position;
    record->reserved_size = size;
    // The sum of the single spans, not pixel_depth's span of all masks: they differ when
    // there are gaps between the masks.
    std::uint16_t bits = static_cast<std::uint16_t>(record->red_size + record->green_size +
                                                    record->blue_size + record->reserved_size);
    record->bits_per_pixel = bits;
    // Scan lines can be longer than the visible width, so PixelsPerScanLine counts here: 1024
    // pixels of 5-6-5 without reserved bits give 1024 * 16 / 8 = 2048 bytes.
    record->line_length = static_cast<std::uint16_t>(info.PixelsPerScanLine * bits / 8);
  } else {
    // configure_framebuffer picks outputs and modes that pass usable(), so a format that is
    // neither bit mask nor rgb is bgr here.
    const colour_layout& layout = format == pixel_format_rgb ? rgb_layout : bgr_layout;
    record->red_size = 8;
    record->red_position = layout.red_position;
    record->green_size = 8;
    record->green_position = layout.green_position;
    record->blue_size = 8;
    record->blue_position = layout.blue_position;
    record->reserved_size = 8;
    record->reserved_position = reserved_position_8bit;
    record->bits_per_pixel = eight_bit_depth;
    record->line_length =
        static_cast<std::uint16_t>(info.PixelsPerScanLine * eight_bit_bytes_per_pixel);
  }

  // The cast makes the product unsigned 32-bit; two 16-bit operands would be multiplied as signed
  // int. 4096 * 768 gives 3145728 bytes.
  record->size = static_cast<std::uint32_t>(record->line_length) * record->height;
  record->flags |= framebuffer_flag_valid;
}
