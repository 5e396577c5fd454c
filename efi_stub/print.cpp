// Console messages: the level filter, the "EFI stub: " prefix, and UTF-8 to UTF-16 output.
#include "efi_stub/print.hpp"

#include <cstdarg>
#include <cstdint>

#include "efi_stub/firmware.hpp"
#include "efi_stub/format.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/uefi/simple_text_output.hpp"

namespace {

constexpr std::uint32_t message_buffer_size = 256;
constexpr int unit_buffer_size = 130;
// One hand-over holds at most this many units plus a CR and LF or a surrogate pair.
constexpr int units_per_handover = 125;
constexpr char level_marker = 0x01;
constexpr std::int32_t no_level = -1;
const char message_prefix[] = "EFI stub: ";
const char truncation_notice[] = "[Message truncated]\n";

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Decodes the sequence that lead begins; 0 when it is not a valid, shortest UTF-8 sequence of a
// scalar value (then lead stands for itself).
int decode_sequence(const unsigned char* text, std::uint32_t* code_point) {
  unsigned char lead = text[0];
  int length = lead >= 0xC0 && lead <= 0xDF   ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF7 ? 4
                                              : 0;
  if (length == 0) return 0;
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t cp = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    // A NUL is no continuation byte, so a sequence cut off by the end of the text is never read
    // past it.
    if (!is_continuation(text[i])) return 0;
    cp = (cp << 6) | (text[i] & 0x3F);
  }
  // Indexed by length. C0 AF decodes to 0x2F, below 0x80, and is refused as overlong.
  static constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF) || cp < shortest[length]) return 0;
  *code_point = cp;
  return length;
}

// The message: "EFI stub: " for a levelled one, then `word` and the formatted text, together
// in the message buffer so that the word counts towards its 255 bytes. 0 when the level keeps
// the message back, -1 when it was cut, else the length of word and text.
std::int32_t emit_message(std::int32_t level, const char* word, const char* format, va_list args) {
  if (level >= message_level_limit) return 0;
  if (level != no_level) console_output_utf8(message_prefix);

  char buffer[message_buffer_size];
  std::uint32_t n = 0;
  for (; word[n] != 0; ++n) buffer[n] = word[n];  // every word is far shorter than the buffer
  n += format_message(buffer + n, sizeof buffer - n, format, args);
  console_output_utf8(buffer);
  if (n > message_buffer_size - 1) {
    console_output_utf8(truncation_notice);
    return -1;
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace

EFI_STATUS console_output_utf16(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table->ConOut;
  return out->OutputString(out, const_cast<CHAR16*>(text));
}

void console_output_utf8(const char* text) {
  CHAR16 units[unit_buffer_size];
  int count = 0;
  auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    // Only the CR is added here; the line feed itself follows through the single-byte path below.
    if (*p == '\n') units[count++] = u'\r';
    std::uint32_t cp = 0;
    int length = *p < 0x80 ? 0 : decode_sequence(p, &cp);
    if (length == 0) {
      // An invalid byte goes out as the unit of the same value, and decoding resumes at the very
      // next byte.
      units[count++] = *p;
      ++p;
    } else {
      if (cp < 0x10000) {
        units[count++] = static_cast<CHAR16>(cp);
      } else {
        // U+1F600 becomes D83D DE00. The low half needs no subtraction, because 0x10000 has its
        // low ten bits clear.
        units[count++] = static_cast<CHAR16>(0xD800 + ((cp - 0x10000) >> 10));
        units[count++] = static_cast<CHAR16>(0xDC00 + (cp & 0x3FF));
      }
      p += length;
    }
    // Tested after the advance, so the last piece goes out with the final character; an empty text
    // prints nothing.
    if (count > units_per_handover || *p == 0) {
      units[count] = 0;
      console_output_utf16(units);
      count = 0;
    }
  }
}

std::int32_t print_message(const char* format, ...) {
  std::int32_t level = no_level;
  if (format[0] == level_marker && format[1] >= '0' && format[1] <= '7') level = format[1] - '0';
  const char* text = format;
  if (format[0] == level_marker && ((format[1] >= '0' && format[1] <= '7') || format[1] == 'c'))
    text = format + 2;

  va_list args;
  va_start(args, format);
  std::int32_t result = emit_message(level, "", text, args);
  va_end(args);
  return result;
}

void print_at_level(std::int32_t level, const char* word, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit_message(level, word, format, args);
  va_end(args);
}
