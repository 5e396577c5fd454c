#include "efi_stub/command_line.hpp"

#include "efi_stub/firmware.hpp"
#include "efi_stub/format.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/tagged_events.hpp"

namespace {

constexpr std::uint32_t command_line_limit = 1024;  // bytes with the NUL

bool is_truncation_space(std::uint32_t unit) {
  return unit == 0x09 || unit == 0x0B || unit == 0x0C || unit == 0x0D || unit == 0x20;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Changes nothing in this system; it is kept as the one place where the file loader's copies of
// the load options could be rewritten before the file options are searched.
void adjust_load_options(void**, std::uint32_t*) {}

char* load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, std::uint32_t* size) {
  const auto* options = static_cast<const CHAR16*>(loaded_image->LoadOptions);
  std::uint32_t options_size = loaded_image->LoadOptionsSize;
  if (options_size != 0 && options != nullptr)
    hash_and_log_event_tag(options, options_size, load_options_event);

  // UTF-8 bytes of the line: the conversion below gives exactly these for the units counted.
  std::uint32_t bytes = 0;
  std::uint32_t cut = 0;
  bool quoted = false;
  std::uint32_t units = options == nullptr ? 0 : options_size / 2;
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint32_t unit = options[i];
    if (unit <= 0x7F) {
      if (unit == 0 || unit == '\n') break;
      if (unit == '"') {
        quoted = !quoted;
      } else if (is_truncation_space(unit) && !quoted) {
        cut = bytes;
      }
      bytes += 1;
    } else if (unit <= 0x7FF) {
      bytes += 2;
    } else if (is_high_surrogate(unit)) {
      if (i + 1 == units) {
        // A high surrogate that ends the options adds nothing.
      } else if (is_low_surrogate(options[i + 1])) {
        bytes += 4;
        ++i;
      } else {
        bytes += 3;
      }
    } else {
      bytes += 3;
    }
    if (bytes >= command_line_limit) {
      print_error("Command line is too long: truncated to %d bytes\n", cut);
      bytes = cut;
      break;
    }
  }

  char* line = nullptr;
  if (allocate_pool(EfiLoaderData, bytes + 1, &line) != EFI_SUCCESS) return nullptr;
  // "%.*ls" of the options, but bounded by the options' own size: they need not end with a
  // NUL unit, and nothing past LoadOptionsSize is read.
  format_utf16_bounded(line, bytes + 1, options, units, bytes);
  *size = bytes + 1;
  return line;
}
