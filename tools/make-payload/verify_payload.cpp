#include "payload.hpp"

#include <lzma.h>

#include <algorithm>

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

  // One byte more than the kernel, so that a stream that decodes to more is seen as such.
  std::vector<std::uint8_t> decoded(kernel.size() + 1);
  std::uint64_t memory_limit = UINT64_MAX;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  const lzma_ret ret = lzma_stream_buffer_decode(&memory_limit, 0, nullptr, stream.data(), &in_pos,
                                                 stream.size(), decoded.data(), &out_pos,
                                                 decoded.size());
  if (ret != LZMA_OK) {
    message = "the stream does not decode (liblzma error " + std::to_string(ret) + ")";
    return false;
  }
  if (in_pos != stream.size()) {
    message = "bytes follow the stream before the size word";
    return false;
  }
  if (out_pos != kernel.size() || !std::equal(kernel.begin(), kernel.end(), decoded.begin())) {
    message = "the stream does not decode to the kernel";
    return false;
  }
  return true;
}

}  // namespace make_payload
