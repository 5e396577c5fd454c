// The framebuffer description that the kernel finds under KELVO_EFI_FRAMEBUFFER_GUID.
//
//     framebuffer_record* record = create_framebuffer_record();   // zeroed, already installed
//     ... choose and set the graphics mode ...
//     fill_framebuffer_record(record, gop->Mode);                 // from the mode now current
//     release_framebuffer_record(record);                         // only when the boot fails
//
// The record is 64 packed little-endian bytes in EfiACPIReclaimMemory pool; the kernel reads it
// byte for byte, so its layout is pinned by the static_asserts below and on the host alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/graphics_output.hpp"

// The configuration table of the record below; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_FRAMEBUFFER_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// Bytes that no field names stay zero. Several fields lie at odd or unaligned offsets; the
// packed layout makes the compiler access them without assuming alignment.
struct [[gnu::packed]] framebuffer_record {
  std::uint8_t unused_0[15];
  std::uint8_t type;  // framebuffer_type_efi once filled
  std::uint8_t unused_16[2];
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t bits_per_pixel;
  std::uint32_t base_low;
  std::uint32_t size;
  std::uint8_t unused_32[4];
  std::uint16_t line_length;
  std::uint8_t red_size;
  std::uint8_t red_position;
  std::uint8_t green_size;
  std::uint8_t green_position;
  std::uint8_t blue_size;
  std::uint8_t blue_position;
  std::uint8_t reserved_size;
  std::uint8_t reserved_position;
  std::uint8_t unused_46[4];
  std::uint16_t word_50;  // always 1 in a filled record
  std::uint8_t unused_52[2];
  std::uint32_t flags;
  std::uint32_t base_high;
  std::uint8_t unused_62[2];
};
static_assert(sizeof(framebuffer_record) == 64);
static_assert(offsetof(framebuffer_record, type) == 15);
static_assert(offsetof(framebuffer_record, width) == 18);
static_assert(offsetof(framebuffer_record, height) == 20);
static_assert(offsetof(framebuffer_record, bits_per_pixel) == 22);
static_assert(offsetof(framebuffer_record, base_low) == 24);
static_assert(offsetof(framebuffer_record, size) == 28);
static_assert(offsetof(framebuffer_record, line_length) == 36);
static_assert(offsetof(framebuffer_record, red_size) == 38);
static_assert(offsetof(framebuffer_record, reserved_position) == 45);
static_assert(offsetof(framebuffer_record, word_50) == 50);
static_assert(offsetof(framebuffer_record, flags) == 54);
static_assert(offsetof(framebuffer_record, base_high) == 58);

constexpr std::uint8_t framebuffer_type_efi = 0x70;
constexpr std::uint32_t framebuffer_flag_valid = 1u << 0;
constexpr std::uint32_t framebuffer_flag_base_above_4g = 1u << 1;

// An installed, zeroed record, or NULL (no message either way).
framebuffer_record* create_framebuffer_record();
// Uninstalls and frees the record; nothing for NULL.
void release_framebuffer_record(framebuffer_record* record);

// Describes the graphics output's current mode: gop_mode is its Mode record, read after any
// mode change.
void fill_framebuffer_record(framebuffer_record* record,
                             const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* gop_mode);

// Bits per pixel as the mode selection compares them: 32 for the two 8-bit formats; for bit
// masks the span of all four masks together (holes included), 0 when they are all empty.
std::uint8_t pixel_depth(std::int32_t pixel_format, const EFI_PIXEL_BITMASK& pixel_information);

// Position of the lowest set bit and span up to the highest one; 0 and 0 for an empty mask.
void mask_position_width(std::uint32_t mask, std::uint8_t* mask_position, std::uint8_t* mask_size);
