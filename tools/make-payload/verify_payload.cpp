#include "payload.hpp"

#include "decompressor/verify_payload.hpp"

namespace make_payload {

namespace {

std::uint32_t read_size_word(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size_word_bytes; ++i) {
    value |= std::uint32_t{bytes[i]} << (8 * i);
  }
  return value;
}

}  // namespace

bool verify_payload(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> kernel,
                    std::string& message) {
  if (payload.size() <= size_word_bytes) {
    message = "payload too short to hold a stream and its size word";
    return false;
  }
  const auto stream = payload.first(payload.size() - size_word_bytes);
  const std::uint32_t size_word = read_size_word(payload.last(size_word_bytes));
  if (size_word != kernel.size()) {
    message = "size word " + std::to_string(size_word) + " differs from the kernel's size " +
              std::to_string(kernel.size());
    return false;
  }
  // The image's own decoder, as the image runs it (whole buffer, the image's heap), must
  // produce exactly the kernel's size; the stream's CRC32 check, which it verifies, stands for
  // the content.
  std::string decoder_message;
  if (!xz_verify_payload(stream.data(), stream.size(), size_word, &decoder_message)) {
    message = "the image's decoder refuses it: " + decoder_message;
    return false;
  }
  return true;
}

}  // namespace make_payload
