// decode-count: the image's xz decoder as a Linux user-mode program, so that QEMU's user-mode
// emulator can count its instructions on any stream, beside liblzma's xz on the same stream.
//
//   qemu-arm -plugin libtcg-count.so -d plugin decode-count.elf < PAYLOAD > OUTPUT
//
// PAYLOAD is what the image carries: an xz stream followed by its decoded size as a
// little-endian 32-bit word. The program maps it from standard input, decodes it with
// xz_unpack_buffer exactly as unpack_kernel_image does (same objects, same flags, the same
// 64 KiB heap), writes the decoded bytes to standard output and exits with 0, or with 1 after
// the decoder's message on standard error. It links no C library: the few Linux calls it makes
// are its own.

#include <cstddef>
#include <cstdint>

#include "decompressor/xz_host.hpp"

namespace {

// ARM EABI Linux system call numbers.
constexpr std::uint32_t sys_exit_group = 248;
constexpr std::uint32_t sys_write = 4;
constexpr std::uint32_t sys_lseek = 19;
constexpr std::uint32_t sys_mmap2 = 192;
constexpr std::uint32_t seek_end = 2;
constexpr std::uint32_t prot_read = 1;
constexpr std::uint32_t prot_write = 2;
constexpr std::uint32_t map_private = 2;
constexpr std::uint32_t map_anonymous = 0x20;

std::int32_t linux_call(std::uint32_t number, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
                        std::uint32_t a2 = 0, std::uint32_t a3 = 0, std::uint32_t a4 = 0,
                        std::uint32_t a5 = 0) {
  register std::uint32_t r0 asm("r0") = a0;
  register std::uint32_t r1 asm("r1") = a1;
  register std::uint32_t r2 asm("r2") = a2;
  register std::uint32_t r3 asm("r3") = a3;
  register std::uint32_t r4 asm("r4") = a4;
  register std::uint32_t r5 asm("r5") = a5;
  register std::uint32_t r7 asm("r7") = number;
  asm volatile("svc 0"
               : "+r"(r0)
               : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7)
               : "memory");
  return static_cast<std::int32_t>(r0);
}

[[noreturn]] void exit_with(std::uint32_t status) {
  for (;;) linux_call(sys_exit_group, status);
}

void write_all(std::uint32_t fd, const std::uint8_t* data, std::uint32_t size) {
  while (size > 0) {
    const std::int32_t n = linux_call(sys_write, fd, reinterpret_cast<std::uintptr_t>(data), size);
    if (n <= 0) exit_with(1);
    data += n;
    size -= static_cast<std::uint32_t>(n);
  }
}

std::uint8_t* map(std::uint32_t size, std::uint32_t protection, std::uint32_t flags,
                  std::uint32_t fd) {
  const std::int32_t address = linux_call(sys_mmap2, 0, size, protection, flags, fd, 0);
  // Errors come back as -4095..-1.
  if (static_cast<std::uint32_t>(address) > 0xFFFFF000u) exit_with(1);
  return reinterpret_cast<std::uint8_t*>(address);
}

alignas(8) std::uint8_t heap[decompressor_heap_size];

void report(const char* message) {
  std::uint32_t n = 0;
  while (message[n] != '\0') ++n;
  write_all(2, reinterpret_cast<const std::uint8_t*>(message), n);
  write_all(2, reinterpret_cast<const std::uint8_t*>("\n"), 1);
}

}  // namespace

extern "C" [[noreturn]] void _start() {
  const std::int32_t length = linux_call(sys_lseek, 0, 0, seek_end);
  if (length < 4) {
    report("decode-count: standard input must be a file holding an xz stream and its size word");
    exit_with(1);
  }
  const auto input_length = static_cast<std::uint32_t>(length);
  const std::uint8_t* const input = map(input_length, prot_read, map_private, 0);
  const std::uint8_t* const word = input + input_length - 4;
  const std::uint32_t output_size = word[0] | static_cast<std::uint32_t>(word[1]) << 8 |
                                    static_cast<std::uint32_t>(word[2]) << 16 |
                                    static_cast<std::uint32_t>(word[3]) << 24;
  std::uint8_t* const output = map(output_size == 0 ? 1 : output_size, prot_read | prot_write,
                                   map_private | map_anonymous, ~0u);
  // The bounds alone, as unpack_kernel_image sets them: the other heap globals start at zero.
  heap_start = reinterpret_cast<std::uintptr_t>(heap);
  heap_end = heap_start + sizeof heap;
  if (xz_unpack_buffer(input, input_length, output, output_size, report) != 0) exit_with(1);
  write_all(1, output, output_size);
  exit_with(0);
}
