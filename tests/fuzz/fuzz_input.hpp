#pragma once
// The layout of one fuzz input, shared by the fuzz target and the seed maker.
//
// An input is an 8-byte parameter header followed by the bytes handed to the decoder:
//
//   byte 0      flags: bit 0 set = repair the stream-header and first block-header CRC32s
//               before decoding, so that mutations of header fields reach the checks behind
//               the CRC instead of stopping at it;
//               bit 1 set = the bytes are raw LZMA2 data, which the target wraps into a
//               stream of one block (no check; bit 2 set: with the ARM filter) whose index
//               fits the data as far as liblzma can decode it, so that mutations land in the
//               chunks and symbols rather than in the container
//   bytes 1..3  output bound, little-endian, taken modulo max_output_bound + 1
//   byte 4      dictionary byte whose size is the window modes' maximum (taken modulo 24:
//               4 KiB to 12 MiB)
//   bytes 5..7  seed of the piece sizes in the window modes

#include <cstddef>
#include <cstdint>

namespace fuzz_input {

constexpr std::size_t header_size = 8;
constexpr std::uint8_t flag_repair_crcs = 0x01;
constexpr std::uint8_t flag_wrap_lzma2 = 0x02;
constexpr std::uint8_t flag_wrap_with_arm = 0x04;
constexpr std::uint32_t max_output_bound = 1u << 20;
constexpr std::uint32_t dictionary_byte_count = 24;

struct parameters {
  bool repair_crcs;
  bool wrap_lzma2;
  bool wrap_with_arm;
  std::uint8_t dictionary_byte;
  std::uint32_t output_bound;
  std::uint32_t dictionary_max;
  std::uint32_t piece_seed;
};

// The LZMA2 dictionary size that a dictionary byte names.
constexpr std::uint32_t dictionary_size_of(std::uint32_t byte) {
  return (2u + (byte & 1u)) << ((byte >> 1) + 11u);
}

inline parameters parse(const std::uint8_t* header) {
  parameters p{};
  p.repair_crcs = (header[0] & flag_repair_crcs) != 0;
  p.wrap_lzma2 = (header[0] & flag_wrap_lzma2) != 0;
  p.wrap_with_arm = (header[0] & flag_wrap_with_arm) != 0;
  p.dictionary_byte = header[4] % dictionary_byte_count;
  const std::uint32_t bound = header[1] | header[2] << 8 | header[3] << 16;
  p.output_bound = bound % (max_output_bound + 1);
  p.dictionary_max = dictionary_size_of(p.dictionary_byte);
  p.piece_seed = header[5] | header[6] << 8 | header[7] << 16;
  return p;
}

inline void write(std::uint8_t* header, std::uint8_t flags, std::uint32_t output_bound,
                  std::uint8_t dictionary_byte, std::uint32_t piece_seed) {
  header[0] = flags;
  header[1] = output_bound & 0xFF;
  header[2] = (output_bound >> 8) & 0xFF;
  header[3] = (output_bound >> 16) & 0xFF;
  header[4] = dictionary_byte;
  header[5] = piece_seed & 0xFF;
  header[6] = (piece_seed >> 8) & 0xFF;
  header[7] = (piece_seed >> 16) & 0xFF;
}

}  // namespace fuzz_input
