#include "payload.hpp"

#include <lzma.h>

namespace make_payload {

bool encode_payload(std::span<const std::uint8_t> kernel, std::vector<std::uint8_t>& payload,
                    std::string& message) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, 9 | LZMA_PRESET_EXTREME)) {
    message = "liblzma does not know preset 9 extreme";
    return false;
  }
  lzma2.dict_size = dictionary_size;

  // The branch filter turns the relative offsets of BL instructions into absolute targets,
  // so that repeated calls to one function compress to the same bytes. No start offset:
  // the decoder accepts the filter only without properties.
  lzma_filter filters[] = {
      {LZMA_FILTER_ARM, nullptr},
      {LZMA_FILTER_LZMA2, &lzma2},
      {LZMA_VLI_UNKNOWN, nullptr},
  };

  const std::size_t bound = lzma_stream_buffer_bound(kernel.size());
  payload.assign(bound + size_word_bytes, 0);
  std::size_t stream_size = 0;
  const lzma_ret ret =
      lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, kernel.data(), kernel.size(),
                                payload.data(), &stream_size, bound);
  if (ret != LZMA_OK) {
    message = "liblzma failed to compress the kernel (error " + std::to_string(ret) + ")";
    payload.clear();
    return false;
  }

  const auto size = static_cast<std::uint32_t>(kernel.size());
  payload.resize(stream_size + size_word_bytes);
  for (std::size_t i = 0; i < size_word_bytes; ++i) {
    payload[stream_size + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return true;
}

}  // namespace make_payload
