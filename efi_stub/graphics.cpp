#include "efi_stub/graphics.hpp"

#include "efi_stub/firmware.hpp"
#include "efi_stub/number.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/simple_text_output.hpp"

graphics_mode_request graphics_request = {};

namespace {

// Formats above this one have no framebuffer that the kernel could draw into (blt only).
constexpr std::int32_t last_usable_pixel_format = PixelBitMask;
constexpr std::uint32_t key_wait_microseconds = 10000000;
// The 64-bit type also widens the product in await_key_or_timeout, which would pass 32 bits for
// waits above about 429 seconds.
constexpr std::uint64_t timer_units_per_microsecond = 10;  // SetTimer counts 100 ns

std::int32_t format_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return static_cast<std::int32_t>(info.PixelFormat);
}

bool usable(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return format_of(info) <= last_usable_pixel_format;
}

// Request grammar ---------------------------------------------------------------------------

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers of the request keep their low 32 bits. No blanks or signs are skipped: they make the
// item invalid.
std::uint32_t take_number(const char* text, const char** end, unsigned base) {
  return static_cast<std::uint32_t>(parse_unsigned_number(text, end, base));
}

bool ends_item(char c) { return c == 0 || c == ','; }

bool take_mode_item(const char* item, const char** end) {
  if (!has_prefix(item, "mode=")) return false;
  const char* p = item + 5;
  std::uint32_t mode = take_number(p, &p, 0);
  if (!ends_item(*p)) return false;
  graphics_request.kind = graphics_request_mode;
  graphics_request.mode_or_width = mode;
  *end = p;
  return true;
}

// width "x" height, then optionally "-rgb", "-bgr" or "-" and a depth.
bool take_resolution_item(const char* item, const char** end) {
  if (!is_decimal_digit(*item)) return false;
  const char* p = item;
  std::uint32_t width = take_number(p, &p, 10);
  if (p[0] != 'x' || !is_decimal_digit(p[1])) return false;
  std::uint32_t height = take_number(p + 1, &p, 10);
  std::int32_t order = pixel_order_any;
  std::uint8_t depth = 0;
  if (*p == '-') {
    ++p;
    if (has_prefix(p, "rgb")) {
      order = pixel_order_rgb;
      p += 3;
    } else if (has_prefix(p, "bgr")) {
      order = pixel_order_bgr;
      p += 3;
    } else if (is_decimal_digit(*p)) {
      depth = static_cast<std::uint8_t>(take_number(p, &p, 10));
    } else {
      return false;
    }
  }
  if (!ends_item(*p)) return false;
  graphics_request.kind = graphics_request_resolution;
  graphics_request.mode_or_width = width;
  graphics_request.height = height;
  graphics_request.pixel_order = order;
  graphics_request.depth = depth;
  *end = p;
  return true;
}

bool take_word_item(const char* item, const char* word, std::uint32_t kind, const char** end) {
  if (!has_prefix(item, word)) return false;
  const char* p = item + __builtin_strlen(word);
  // Without this check "automatic" would be taken for "auto".
  if (!ends_item(*p)) return false;
  graphics_request.kind = kind;
  *end = p;
  return true;
}

// Mode information ----------------------------------------------------------------------------

// Reads mode n's information into *info and gives the firmware's copy back at once; false
// when the query failed, also when the firmware's copy is too small to hold the record.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t n,
                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* queried = nullptr;
  if (gop->QueryMode(gop, n, &size, &queried) != EFI_SUCCESS || queried == nullptr) return false;
  const bool whole = size >= sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  if (whole) *info = *queried;
  free_pool(queried);
  return whole;
}

std::uint8_t depth_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return pixel_depth(format_of(info), info.PixelInformation);
}

bool matches_request(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  const graphics_mode_request& r = graphics_request;
  // pixel_order_rgb and pixel_order_bgr have the numbers of the matching firmware formats, so they
  // compare directly. A bit-mask mode therefore matches only when any order is accepted, whatever
  // its masks are.
  return info.HorizontalResolution == r.mode_or_width && info.VerticalResolution == r.height &&
         (r.pixel_order == pixel_order_any || r.pixel_order == format_of(info)) &&
         (r.depth == 0 || r.depth == depth_of(info));
}

// Graphics output -------------------------------------------------------------------------------

// The first usable graphics output on a console output device, else the first usable one.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_graphics_output(const EFI_HANDLE* handles, UINTN count,
                                                     EFI_GUID* gop_guid) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first_usable = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (boot_services()->HandleProtocol(handles[i], gop_guid, &interface) != EFI_SUCCESS) continue;
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    if (!usable(*gop->Mode->Info)) continue;
    EFI_GUID console_tag = CONSOLE_OUTPUT_TAG_GUID;
    void* tag = nullptr;
    if (boot_services()->HandleProtocol(handles[i], &console_tag, &tag) == EFI_SUCCESS) return gop;
    if (first_usable == nullptr) first_usable = gop;
  }
  return first_usable;
}

// Mode choice ---------------------------------------------------------------------------------

std::uint32_t mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t requested) {
  std::uint32_t current = gop->Mode->Mode;
  if (requested == current) return current;
  if (requested >= gop->Mode->MaxMode) {
    print_error("Requested mode is invalid\n");
    return current;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  if (!query_mode(gop, requested, &info)) {
    print_error("Couldn't get mode information\n");
    return current;
  }
  if (!usable(info)) {
    print_error("Invalid PixelFormat\n");
    return current;
  }
  return requested;
}

std::uint32_t mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  std::uint32_t current = gop->Mode->Mode;
  if (matches_request(*gop->Mode->Info)) return current;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (std::uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
    if (n == current || !query_mode(gop, n, &info) || !usable(info)) continue;
    if (matches_request(info)) return n;
  }
  print_error("Couldn't find requested mode\n");
  return current;
}

// The largest area, then the greatest depth; ties keep the current mode, then the lower number.
std::uint32_t best_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  std::uint32_t current = gop->Mode->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& now = *gop->Mode->Info;
  std::uint32_t best = current;
  std::uint32_t best_area = now.HorizontalResolution * now.VerticalResolution;
  std::uint8_t best_depth = depth_of(now);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (std::uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
    if (n == current || !query_mode(gop, n, &info) || !usable(info)) continue;
    std::uint32_t area = info.HorizontalResolution * info.VerticalResolution;
    std::uint8_t depth = depth_of(info);
    // From 1024x768 (786432 pixels), a 1280x1024 mode (1310720) wins at any depth. A later mode of
    // that same area replaces it only if it is deeper, since both comparisons are strict.
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = n;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

// The names for rgb and bgr are the suffixes that take_resolution_item accepts, and a bit-mask
// mode shows its depth instead, so such a listed resolution can be typed back as a request.
const char* format_name(std::int32_t format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";
    case PixelBltOnly: return "blt";
    default: return "xxx";
  }
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  std::uint32_t current = gop->Mode->Mode;
  std::uint32_t count = gop->Mode->MaxMode;
  print_message("Available graphics modes are 0-%u\n", count - 1);
  console_output_utf8("  * = current mode\n  - = unusable mode\n");
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (!query_mode(gop, n, &info)) continue;
    std::int32_t format = format_of(info);
    // Only bit-mask modes show a depth; "%.0hhu" prints nothing for 0.
    unsigned depth = format == PixelBitMask ? depth_of(info) : 0;
    print_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
                  usable(info) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
                  format_name(format), depth);
  }
  console_output_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  EFI_STATUS status = await_key_or_timeout(key_wait_microseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    print_error("Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

std::uint32_t choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  switch (graphics_request.kind) {
    case graphics_request_mode: return mode_by_number(gop, graphics_request.mode_or_width);
    case graphics_request_resolution: return mode_by_resolution(gop);
    case graphics_request_auto: return best_mode(gop);
    // Listing changes nothing: the boot goes on in the current mode.
    case graphics_request_list: list_modes(gop); return gop->Mode->Mode;
    default: return gop->Mode->Mode;
  }
}

}  // namespace

bool has_prefix(const char* text, const char* prefix) {
  // The comparison stops at the end of a shorter text, which then does not match.
  return __builtin_strncmp(text, prefix, __builtin_strlen(prefix)) == 0;
}

void parse_video_mode_request(const char* text) {
  const char* p = text;
  while (*p != 0) {
    const char* end = p;
    // The take_ functions write end only on success, so after four refusals it still points at the
    // item's start and the loop below skips to the next comma. An empty item is passed over the
    // same way.
    if (!take_mode_item(p, &end) && !take_resolution_item(p, &end) &&
        !take_word_item(p, "auto", graphics_request_auto, &end) &&
        !take_word_item(p, "list", graphics_request_list, &end)) {
      while (*end != 0 && *end != ',') ++end;
    }
    p = *end == ',' ? end + 1 : end;
  }
}

EFI_STATUS await_key_or_timeout(std::uint32_t microseconds, EFI_INPUT_KEY* key) {
  if (system_table->ConIn == nullptr) return EFI_UNSUPPORTED;
  EFI_EVENT timer = nullptr;
  EFI_STATUS status = boot_services()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  status =
      boot_services()->SetTimer(timer, TimerRelative, microseconds * timer_units_per_microsecond);
  if (status == EFI_SUCCESS) {
    EFI_EVENT events[2] = {system_table->ConIn->WaitForKey, timer};
    UINTN index = 0;
    status = boot_services()->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = system_table->ConIn;
      status = index == 0 ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
    }
  }
  boot_services()->CloseEvent(timer);
  return status;
}

EFI_STATUS configure_framebuffer(framebuffer_record* record, EFI_GUID* gop_guid,
                                 UINTN handle_buffer_size) {
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, handle_buffer_size, &handles);
  if (status != EFI_SUCCESS) return status;
  UINTN size = handle_buffer_size;
  status = boot_services()->LocateHandle(ByProtocol, gop_guid, nullptr, &size, handles);
  // Handles beyond the buffer would be read from memory that is not the list.
  if (status == EFI_SUCCESS && size > handle_buffer_size) status = EFI_BUFFER_TOO_SMALL;
  if (status != EFI_SUCCESS) {
    free_pool(handles);
    return status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop =
      choose_graphics_output(handles, size / sizeof(EFI_HANDLE), gop_guid);
  if (gop == nullptr) {
    free_pool(handles);
    return EFI_NOT_FOUND;
  }
  std::uint32_t mode = choose_mode(gop);
  if (mode != gop->Mode->Mode && gop->SetMode(gop, mode) != EFI_SUCCESS)
    print_error("Failed to set requested mode\n");
  // Whatever the mode change did, the record describes the mode the output reports now.
  fill_framebuffer_record(record, gop->Mode);
  free_pool(handles);
  return EFI_SUCCESS;
}
