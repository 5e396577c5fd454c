/*
 * Builds report lines in a fixed buffer that the caller owns and prints them through semihosting.
 * Each line goes through line_begin, any number of appends and line_print, and the report_
 * functions wrap that sequence for a single value. Every appended character passes through
 * append_char, which writes the buffer out when it is full, so the appending functions need no
 * length checks of their own.
 */
#include "report.hpp"

#include "semihosting.hpp"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Keeps the last byte for the NUL and the one before it for the line feed.
constexpr std::size_t text_limit = report_line_capacity - 2;

// Adds no line feed, so a long line that leaves in several pieces still reads as one line.
void flush(report_line& line) {
  line.text[line.length] = '\0';
  semihosting::write0(line.text);
  line.length = 0;
}

void append_char(report_line& line, char c) {
  // Tested before the store, so the length never exceeds 254 after an append: the 255th character
  // first sends out the 254 before it.
  if (line.length == text_limit) {
    flush(line);
  }
  line.text[line.length++] = c;
}

}  // namespace

void line_begin(report_line& line, const char* key) {
  // A report_line is declared without an initial value, so this must run before any append.
  line.length = 0;
  line_append_text(line, "kernel: ");
  line_append_text(line, key);
  append_char(line, '=');
}

void line_append_text(report_line& line, const char* text) {
  for (; *text != '\0'; ++text) {
    append_char(line, *text);
  }
}

void line_append_hex(report_line& line, std::uint32_t value) {
  line_append_hex_digits(line, value, 8);
}

void line_append_hex_digits(report_line& line, std::uint32_t value, int digits) {
  append_char(line, '0');
  append_char(line, 'x');
  // With 4 digits the shifts are 12, 8, 4 and 0, and higher bits of the value are dropped. More
  // than 8 digits would shift a 32-bit value by 32 or more, which is undefined.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    append_char(line, hex_digits[(value >> shift) & 0xF]);
  }
}

void line_append_hex64(report_line& line, std::uint64_t value) {
  const auto high = static_cast<std::uint32_t>(value >> 32);
  const auto low = static_cast<std::uint32_t>(value);
  if (high == 0) {
    line_append_hex(line, low);
    return;
  }
  line_append_hex(line, high);
  // The lower half continues the same number, so it gets no second 0x, and its leading zeros must
  // stay: 0x100000000 prints as 0x0000000100000000.
  for (int shift = 28; shift >= 0; shift -= 4) {
    append_char(line, hex_digits[(low >> shift) & 0xF]);
  }
}

// Digits by repeated subtraction of powers of ten: the kernel links no division routine.
void line_append_decimal(report_line& line, std::uint32_t value) {
  constexpr std::uint32_t powers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                      10000,      1000,      100,      10,      1};
  bool started = false;
  for (const std::uint32_t power : powers) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    // Skips leading zeros but keeps inner ones, so 305 prints all three digits. The last power
    // always prints, which gives 0 its one digit.
    if (digit != '0' || started || power == 1) {
      append_char(line, digit);
      started = true;
    }
  }
}

void line_append_quoted(report_line& line, const char* text, std::size_t length) {
  append_char(line, '"');
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, because a plain char may be signed, and a byte from 0x80 up would then give a
    // negative index into hex_digits.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      append_char(line, '\\');
      append_char(line, static_cast<char>(byte));
    } else if (byte < 0x20 || byte > 0x7E) {
      append_char(line, '\\');
      append_char(line, 'x');
      append_char(line, hex_digits[byte >> 4]);
      append_char(line, hex_digits[byte & 0xF]);
    } else {
      append_char(line, static_cast<char>(byte));
    }
  }
  append_char(line, '"');
}

void line_print(report_line& line) {
  // Stored directly, without append_char: the place kept free by text_limit takes the line feed,
  // and flush puts the NUL after it.
  line.text[line.length++] = '\n';
  flush(line);
}

void report_hex(const char* key, std::uint32_t value) {
  report_line line;
  line_begin(line, key);
  line_append_hex(line, value);
  line_print(line);
}

void report_hex64(const char* key, std::uint64_t value) {
  report_line line;
  line_begin(line, key);
  line_append_hex64(line, value);
  line_print(line);
}

void report_decimal(const char* key, std::uint32_t value) {
  report_line line;
  line_begin(line, key);
  line_append_decimal(line, value);
  line_print(line);
}

void report_word(const char* key, const char* word) {
  report_line line;
  line_begin(line, key);
  line_append_text(line, word);
  line_print(line);
}

void report_quoted(const char* key, const char* text, std::size_t length) {
  report_line line;
  line_begin(line, key);
  line_append_quoted(line, text, length);
  line_print(line);
}

void report_hex_list(const char* key, const std::uint32_t* values, std::size_t count) {
  report_line line;
  line_begin(line, key);
  // With a count of 0 the line still appears, with nothing after the equals sign.
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) {
      line_append_text(line, ",");
    }
    line_append_hex(line, values[i]);
  }
  line_print(line);
}
