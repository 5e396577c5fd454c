#pragma once
// Host only: checks that an xz stream decodes with this decoder, exactly as the image would
// decode it (whole-buffer mode, in a heap of the image's size), to exactly expected_size bytes.
// For the image packer, so that a payload the image cannot unpack never gets packed.

#include <cstddef>
#include <cstdint>
#include <string>

// True when the stream decodes; otherwise false with the decoder's message in *message (when
// message is not null). Bytes after the stream (such as the size word) are ignored.
bool xz_verify_payload(const std::uint8_t* stream, std::size_t stream_len,
                       std::uint32_t expected_size, std::string* message);
