// The test kernel's report: one "kernel: key=value" line per fact, each printed through
// semihosting as soon as it is complete, so that a run that hangs later still shows what it
// had found. A new fact is one call:
//
//   report_hex("r1", record.r1);              // kernel: r1=0xffffffff
//   report_word("mode", "svc");               // kernel: mode=svc
//   report_quoted("bootargs", text, length);  // kernel: bootargs="console=ttyAMA0"
//
// Values that need more pieces go through a report_line (begin, append..., print). A line
// longer than the buffer is written out in pieces as it fills, so any value fits whole.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstddef>
#include <cstdint>

// Small, so that the kernel's stack (below its first byte) stays small whatever is reported.
inline constexpr std::size_t report_line_capacity = 256;

struct report_line {
  char text[report_line_capacity];
  std::size_t length;
};

void line_begin(report_line& line, const char* key);
void line_append_text(report_line& line, const char* text);
void line_append_hex(report_line& line, std::uint32_t value);  // 0x and eight digits
void line_append_hex_digits(report_line& line, std::uint32_t value, int digits);  // 0x and digits
// 0x and eight digits, or sixteen when the upper half is not 0.
void line_append_hex64(report_line& line, std::uint64_t value);
void line_append_decimal(report_line& line, std::uint32_t value);
// Double quotes around text; a quote, a backslash and bytes outside printable ASCII become
// \" \\ and \xNN, so that the runner can read any value back unambiguously.
void line_append_quoted(report_line& line, const char* text, std::size_t length);
void line_print(report_line& line);

void report_hex(const char* key, std::uint32_t value);
void report_hex64(const char* key, std::uint64_t value);
void report_decimal(const char* key, std::uint32_t value);
void report_word(const char* key, const char* word);
void report_quoted(const char* key, const char* text, std::size_t length);
void report_hex_list(const char* key, const std::uint32_t* values, std::size_t count);

#pragma GCC visibility pop
