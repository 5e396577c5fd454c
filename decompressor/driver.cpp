#include "decompressor.hpp"

#include "halt.hpp"
#include "heap.hpp"
#include "text_output.hpp"
#include "xz.hpp"

extern "C" {
// Bounds of the xz stream and its size word; defined by the image's start-up code.
extern const std::uint8_t payload[];
extern const std::uint8_t payload_end[];
// The output address and machine number of the last unpack_kernel_image. Nothing in the system
// reads them; they stay so that the zero-filled area and the global offset table keep their
// fixed layout, and so that a debugger stopped in a halt finds what the decode was given.
std::uintptr_t saved_output_address;
std::uint32_t saved_machine_number;
}

namespace {
constexpr std::uint32_t payload_size_word_bytes = 4;

// The size word follows the stream with no padding, so it is read a byte at a time.
std::uint32_t read_payload_size_word(const std::uint8_t* word) {
  return word[0] | static_cast<std::uint32_t>(word[1]) << 8 |
         static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
}
}  // namespace

std::int32_t unpack_kernel_image(std::uint8_t* output, std::uint8_t* heap_start_address,
                                 std::uint8_t* heap_end_address, std::uint32_t machine_number) {
  saved_output_address = reinterpret_cast<std::uintptr_t>(output);
  heap_start = reinterpret_cast<std::uintptr_t>(heap_start_address);
  heap_end = reinterpret_cast<std::uintptr_t>(heap_end_address);
  saved_machine_number = machine_number;

  put_text("Uncompressing Kelvo...");
  const std::uint8_t* const input = payload;
  // Two symbols, not one array: their distance is taken on the addresses.
  const auto input_length = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(payload_end) - reinterpret_cast<std::uintptr_t>(input));
  // The kernel's room at the destination is what the size word declares; the decode may not
  // write beyond it and must fill it exactly.
  const std::uint32_t output_size =
      input_length >= payload_size_word_bytes
          ? read_payload_size_word(input + input_length - payload_size_word_bytes)
          : 0;
  if (xz_unpack_buffer(input, input_length, output, output_size, halt_with_message) != 0) {
    halt_with_message("decompressor returned an error");
  }
  put_text(" done, booting the kernel.\n");
  return 0;
}
