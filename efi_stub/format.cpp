// The EFI stub's text formatter. No division anywhere: octal and hexadecimal digits come from
// shifts, decimal digits from multiplications by fixed constants (the target has no divide
// instruction, and the stub links no division helper for this).
#include "efi_stub/format.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace {

// Being the largest 32-bit value, it also serves unchanged as a byte limit that text does not
// reach, so the string code needs no separate case for it.
constexpr std::uint32_t no_precision = 0xFFFFFFFFu;
constexpr std::size_t unbounded_units = ~std::size_t{0};

// The count keeps rising after the buffer is full, so it ends as the length the whole text would
// need. With size 0 the buffer is not touched. The closing NUL is left to the formatting
// functions, which may overwrite the last stored byte with it.
struct sink {
  char* buffer;
  std::uint32_t size;
  std::uint32_t count;

  void put(char c) {
    if (count < size) buffer[count] = c;
    ++count;
  }
};

struct directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  std::uint32_t width = 0;
  std::uint32_t precision = no_precision;  // none, or a negative '*' value
  int length = 0;  // -2 hh, -1 h, 0 none, 1 l, 2 ll
};

// At a digit: all the digits; at '*': the next argument; otherwise 0 and the cursor stays.
std::int32_t read_field_number(const char** cursor, va_list* args) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    // The list comes by pointer so that the caller's next va_arg continues behind this argument.
    return va_arg(*args, int);
  }
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Unsigned arithmetic lets a long digit string wrap with a defined result; 2147483648 and
    // above come back negative and are then handled like a negative '*' value.
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  *cursor = p;
  return static_cast<std::int32_t>(value);
}

// Four decimal digits of value (below 10000), leading zeros included, into the bytes before end.
// The quotient by 10 is (v * 0xCCD) >> 15, exact below 10000.
void emit_digit_group(char* end, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) {
    // For 1234 the product is 4043818, the shift gives 123, and the remainder 4 is the digit
    // stored.
    std::uint32_t quotient = (value * 0xCCDu) >> 15;
    *--end = static_cast<char>('0' + (value - quotient * 10));
    value = quotient;
  }
  *--end = static_cast<char>('0' + value);
}

// value mod 10000 as four digits before end; gives value / 10000 (0x346DC5D7 / 2^43).
std::uint32_t split_ten_thousand(char* end, std::uint32_t value) {
  // The multiplier is rounded up and exact only up to 1,128,869,998; the next value would give a
  // quotient one too high. The largest sum that decimal_digits passes is 65535 * 17173 + 88400 =
  // 1,125,520,955, so changed piece sizes or constants need this bound checked again.
  std::uint32_t quotient =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) * 0x346DC5D7u) >> 32) >> 11;
  emit_digit_group(end, value - quotient * 10000);
  return quotient;
}

// The decimal digits of value into the 20 bytes before end; gives the first significant one.
// The value is taken in 16-bit pieces and regrouped in base 10000, with the base-10000 digits
// of 2^16 (6, 5536), 2^32 (42, 9496, 7296) and 2^48 (281, 4749, 7671, 656).
char* decimal_digits(char* end, std::uint64_t value) {
  std::uint32_t a0 = static_cast<std::uint32_t>(value & 0xFFFF);
  std::uint32_t a1 = static_cast<std::uint32_t>((value >> 16) & 0xFFFF);
  std::uint32_t a2 = static_cast<std::uint32_t>((value >> 32) & 0xFFFF);
  std::uint32_t a3 = static_cast<std::uint32_t>(value >> 48);
  char* start = end - 20;
  // Each line sums one base-10000 column and hands its carry to the next. For 65536 only a1 is 1:
  // the columns are 5536 and 6, giving 0006 5536 behind zeros that the last loop strips.
  std::uint32_t carry = split_ten_thousand(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = split_ten_thousand(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = split_ten_thousand(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = split_ten_thousand(end - 12, carry + 281 * a3);
  // The carry is at most 1844 here, the leading group of 2^64 - 1, so it meets the limit of
  // emit_digit_group.
  emit_digit_group(end - 16, carry);
  while (start < end && *start == '0') ++start;
  return start;
}

bool is_high_surrogate(std::uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(std::uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

std::uint32_t utf8_length(std::uint32_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// UTF-8 bytes of the whole characters of text that fit into the precision, stopping at a NUL
// unit or after max_units units.
std::uint32_t utf16_field_length(const CHAR16* text, std::size_t max_units,
                                 std::uint32_t precision) {
  // 64 bits keep n + length from wrapping when the precision is near 0xFFFFFFFF.
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < max_units && text[i] != 0; ++i) {
    std::uint32_t unit = text[i];
    std::uint64_t length = utf8_length(unit);
    if (n + length > precision) break;
    if (is_high_surrogate(unit)) {
      // The length is still three here, while a pair needs four. A field with exactly three bytes
      // left therefore ends before this unit, whether or not its partner follows.
      if (n + length == precision) break;
      if (i + 1 < max_units && is_low_surrogate(text[i + 1])) {
        length = 4;
        ++i;
      }
    }
    n += length;
  }
  return static_cast<std::uint32_t>(n);
}

// A code point of two to four bytes is stored only when it lies wholly before the buffer's
// last byte; a 0 goes first, so that a cut text ends before the character.
void put_code_point(sink& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.put(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  std::uint32_t length;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 4;
  }
  std::uint32_t q = out.count;
  if (q < out.size) out.buffer[q] = 0;
  // The strict comparison keeps the last byte for the NUL: a three-byte character at offset 0
  // needs size 4. If it does not fit, the count below still moves to size or beyond, so no later,
  // shorter character can be stored after the gap.
  if (static_cast<std::uint64_t>(q) + length < out.size) {
    for (std::uint32_t i = 0; i < length; ++i) out.buffer[q + i] = bytes[i];
  }
  out.count = q + length;
}

// Writes the n counted bytes of text as UTF-8.
void emit_utf16(sink& out, const CHAR16* text, std::size_t max_units, std::uint32_t n) {
  std::uint32_t written = 0;
  for (std::size_t i = 0; written < n && i < max_units; ++i) {
    std::uint32_t unit = text[i];
    std::uint32_t cp = unit;
    if (is_high_surrogate(unit)) {
      if (i + 1 < max_units && is_low_surrogate(text[i + 1])) {
        // Each half carries ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if (is_low_surrogate(unit)) {
      cp = 0xFFFD;
    }
    std::uint32_t before = out.count;
    put_code_point(out, cp);
    written += out.count - before;
  }
}

void put_blanks(sink& out, std::int64_t count) {
  for (; count > 0; --count) out.put(' ');
}

// Lays out a text field (c, s, ls, lc): blanks, then the text.
void string_field(sink& out, const directive& d, const char* bytes, const CHAR16* units,
                  std::size_t max_units, std::uint32_t n) {
  // Signed 64-bit arithmetic makes a text wider than its field give a negative fill, which prints
  // no blanks. The width counts UTF-8 bytes, not characters: a two-byte character in a field of 5
  // gets three blanks.
  std::int64_t fill = static_cast<std::int64_t>(d.width) - n;
  if (!d.left) put_blanks(out, fill);
  if (units != nullptr) {
    emit_utf16(out, units, max_units, n);
  } else {
    for (std::uint32_t i = 0; i < n; ++i) out.put(bytes[i]);
  }
  if (d.left) put_blanks(out, fill);
}

// Takes the magnitude and the sign separately and works out the number of digits to print, t,
// before writing anything. The directive is a copy. Output order is blanks, sign, prefix, zeros,
// digits, then blanks when left-aligned.
void integer_field(sink& out, directive d, char conversion, std::uint64_t value, bool negative) {
  char sign = 0;
  if (conversion == 'd' || conversion == 'i') {
    if (negative) {
      sign = '-';
    } else if (d.plus) {
      sign = '+';
    } else if (d.space) {
      sign = ' ';
    }
  }
  std::int64_t width = d.width;
  if (sign != 0) --width;

  // Room for the longest case, the 22 octal digits of a 64-bit value; decimal_digits needs 20
  // bytes before the end.
  char area[24];
  char* end = area + sizeof area;
  char* digits = end;
  // Zero yields no digits here. The default precision of 1 then supplies its single 0, while an
  // explicit precision of 0 prints an empty number.
  if (value != 0) {
    if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      const char* table = "0123456789ABCDEF";
      char lower = conversion == 'X' ? 0 : 0x20;
      // OR-ing 0x20 turns A to F into lower case and leaves 0 to 9 alone, since their codes
      // already have that bit.
      for (std::uint64_t v = value; v != 0; v >>= 4) *--digits = table[v & 0xF] | lower;
    } else if (conversion == 'o') {
      for (std::uint64_t v = value; v != 0; v >>= 3) *--digits = static_cast<char>('0' + (v & 7));
    } else {
      digits = decimal_digits(end, value);
    }
  }
  std::uint32_t n = static_cast<std::uint32_t>(end - digits);

  std::uint32_t precision = d.precision == no_precision ? 1 : d.precision;
  std::int64_t t = precision > n ? precision : n;
  bool prefix = false;
  if (d.alternate) {
    if (conversion == 'o') {
      // Octal gets one more leading zero only when the precision has not added any: 8 prints as
      // 010.
      if (t == n) ++t;
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      if (t > 0) {
        prefix = true;
        // The prefix uses up field width, so it must be taken off before the zero padding and the
        // fill are computed.
        width -= 2;
      }
    }
  }
  // Zero padding is treated as a larger precision, which puts the zeros behind the sign and
  // prefix: %06d of -42 leaves width 5 after the sign and prints -00042.
  if (d.zero && width > t) t = width;

  std::int64_t fill = width - t;
  if (!d.left) put_blanks(out, fill);
  if (sign != 0) out.put(sign);
  if (prefix) {
    out.put('0');
    out.put(conversion == 'X' ? 'X' : 'x');
  }
  for (std::int64_t i = n; i < t; ++i) out.put('0');
  for (char* p = digits; p < end; ++p) out.put(*p);
  if (d.left) put_blanks(out, fill);
}

const char null_text[] = "(null)";

}  // namespace

std::uint32_t format_message(char* buffer, std::uint32_t size, const char* format,
                             va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  sink out{buffer, size, 0};
  const char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.put('%');
      ++p;
      continue;
    }
    directive d;
    for (;; ++p) {
      if (*p == '-') {
        d.left = true;
      } else if (*p == '+') {
        d.plus = true;
      } else if (*p == ' ') {
        d.space = true;
      } else if (*p == '#') {
        d.alternate = true;
      } else if (*p == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    std::int32_t width = read_field_number(&p, &args);
    if (width < 0) {
      d.left = true;
      d.width = 0u - static_cast<std::uint32_t>(width);
    } else {
      d.width = static_cast<std::uint32_t>(width);
    }
    if (*p == '.') {
      ++p;
      std::int32_t precision = read_field_number(&p, &args);
      d.precision = precision < 0 ? no_precision : static_cast<std::uint32_t>(precision);
    }
    if (d.left || d.precision != no_precision) d.zero = false;
    if (*p == 'h') {
      ++p;
      d.length = -1;
      if (*p == 'h') {
        ++p;
        d.length = -2;
      }
    } else if (*p == 'l') {
      ++p;
      d.length = 1;
      if (*p == 'l') {
        ++p;
        d.length = 2;
      }
    }
    char conversion = *p;
    switch (conversion) {
      case 'd':
      case 'i': {
        std::int64_t value;
        if (d.length == 2) {
          value = va_arg(args, long long);
        } else {
          int word = va_arg(args, int);
          value = d.length == -2   ? static_cast<std::int8_t>(word)
                  : d.length == -1 ? static_cast<std::int16_t>(word)
                                   : static_cast<std::int32_t>(word);
        }
        bool negative = value < 0;
        std::uint64_t magnitude = static_cast<std::uint64_t>(value);
        if (negative) magnitude = 0 - magnitude;
        d.alternate = false;
        integer_field(out, d, conversion, magnitude, negative);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint64_t value;
        if (d.length == 2) {
          value = va_arg(args, unsigned long long);
        } else {
          unsigned word = va_arg(args, unsigned);
          value = d.length == -2   ? static_cast<std::uint8_t>(word)
                  : d.length == -1 ? static_cast<std::uint16_t>(word)
                                   : static_cast<std::uint32_t>(word);
        }
        if (conversion == 'u') d.alternate = false;
        integer_field(out, d, conversion, value, false);
        break;
      }
      case 'p': {
        std::uint32_t value = va_arg(args, unsigned);
        if (d.precision == no_precision) d.precision = 8;
        integer_field(out, d, conversion, value, false);
        break;
      }
      case 'c': {
        d.zero = false;
        int value = va_arg(args, int);
        if (d.length == 1) {
          CHAR16 units[2] = {static_cast<CHAR16>(value), 0};
          string_field(out, d, nullptr, units, 2, utf16_field_length(units, 2, no_precision));
        } else {
          char byte = static_cast<char>(value);
          string_field(out, d, &byte, nullptr, 0, 1);
        }
        break;
      }
      case 's': {
        d.zero = false;
        const void* pointer = va_arg(args, const void*);
        if (pointer == nullptr) {
          std::uint32_t n = d.precision >= 6 ? 6 : 0;
          string_field(out, d, null_text, nullptr, 0, n);
        } else if (d.length == 1) {
          auto* units = static_cast<const CHAR16*>(pointer);
          string_field(out, d, nullptr, units, unbounded_units,
                       utf16_field_length(units, unbounded_units, d.precision));
        } else {
          auto* bytes = static_cast<const char*>(pointer);
          std::uint32_t n = static_cast<std::uint32_t>(__builtin_strnlen(bytes, d.precision));
          string_field(out, d, bytes, nullptr, 0, n);
        }
        break;
      }
      default:
        // Not a directive of this formatter (also the format's own NUL): the text ends here.
        va_end(args);
        if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = 0;
        return out.count;
    }
    ++p;
  }
  va_end(args);
  if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = 0;
  return out.count;
}

// Nothing in the image calls it (the command line goes through format_utf16_bounded, which
// reads no further than the load options); it is kept as the formatter's printf-style entry.
std::uint32_t format_message_to(char* buffer, std::uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::uint32_t count = format_message(buffer, size, format, args);
  va_end(args);
  return count;
}

// A null text gives an empty string. The byte limit cuts between characters, and units are read
// only up to a NUL or max_units, so the text may lack a terminator.
std::uint32_t format_utf16_bounded(char* buffer, std::uint32_t size, const CHAR16* text,
                                   std::size_t max_units, std::uint32_t max_bytes) {
  sink out{buffer, size, 0};
  if (text != nullptr) {
    emit_utf16(out, text, max_units, utf16_field_length(text, max_units, max_bytes));
  }
  if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = 0;
  return out.count;
}
