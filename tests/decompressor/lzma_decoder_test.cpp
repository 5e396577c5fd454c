// The range decoder, the LZMA symbol decoder and the dictionary window, below the LZMA2
// layer: bit decoding, start bytes, distance tests, the end marker, cut matches and the
// window's ring.

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decompressor/dictionary.hpp"
#include "decompressor/lzma_decoder.hpp"
#include "xz_fixture.hpp"

namespace {

TEST(range_decoder, fresh_probability_adapts_both_ways) {
  range_decoder coder{};
  range_decoder_reset(coder);
  probability p = probability_start;
  EXPECT_EQ((coder.range >> probability_bits) * p, (1u << 31) - 1024);
  coder.code = 0;
  EXPECT_EQ(decode_bit(coder, p), 0u);
  EXPECT_EQ(p, 1056);
  range_decoder_reset(coder);
  p = probability_start;
  coder.code = (1u << 31) - 1024;
  EXPECT_EQ(decode_bit(coder, p), 1u);
  EXPECT_EQ(p, 992);
}

TEST(range_decoder, first_start_byte_is_ignored) {
  for (std::uint8_t first : {0x00, 0x9A}) {
    const bytes start = {first, 0x12, 0x34, 0x56, 0x78};
    range_decoder coder{};
    range_decoder_reset(coder);
    xz_io io{start.data(), 0, 3, nullptr, 0, 0};
    EXPECT_FALSE(range_decoder_start(coder, io));
    io.input_size = 5;
    EXPECT_TRUE(range_decoder_start(coder, io));
    EXPECT_EQ(coder.code, 0x12345678u);
    EXPECT_EQ(io.input_pos, 5u);
  }
}

// Raw LZMA data from liblzma's .lzma encoder (13-byte header, end marker at the end) decoded
// with the symbol decoder alone into a whole-buffer window.
struct lzma1_stream {
  bytes coded;  // range-coded data after the header, with zero fill for the overread
  std::uint32_t lc, lp, pb;
};

lzma1_stream lzma1_encode(const bytes& plain) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = 1u << 16;
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&strm, &options), LZMA_OK);
  bytes out(plain.size() * 2 + 1024);
  strm.next_in = plain.data();
  strm.avail_in = plain.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  while (lzma_code(&strm, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(strm.total_out);
  lzma_end(&strm);
  lzma1_stream s{bytes(out.begin() + 13, out.end()), options.lc, options.lp, options.pb};
  s.coded.insert(s.coded.end(), 64, 0);
  return s;
}

struct symbol_run {
  range_decoder coder{};
  dictionary_window window{};
  lzma_decoder model{};
  bytes output;
  explicit symbol_run(const lzma1_stream& s, std::uint32_t output_size, std::uint32_t dictionary_size) {
    output.resize(output_size);
    model.lc = s.lc;
    model.literal_pos_mask = (1u << s.lp) - 1;
    model.pos_mask = (1u << s.pb) - 1;
    lzma_state_reset(model, coder);
    xz_io start{s.coded.data(), 0, 5, nullptr, 0, 0};
    EXPECT_TRUE(range_decoder_start(coder, start));
    coder.source = s.coded.data();
    coder.source_position = 5;
    coder.source_limit = static_cast<std::uint32_t>(s.coded.size() - 64);
    window.mode = xz_mode::whole_buffer;
    window.dictionary_size = dictionary_size;
    xz_io io{nullptr, 0, 0, output.data(), 0, output_size};
    window_reset(window, io);
  }
  // Runs with at most `most` more bytes of room; returns the decoder's verdict.
  bool run(std::uint32_t most) {
    window_set_limit(window, most);
    return lzma_decode_symbols(coder, window, model);
  }
};

TEST(lzma_decoder, end_marker_is_an_invalid_distance) {
  const bytes plain = text_data(5000, 2);
  const lzma1_stream s = lzma1_encode(plain);
  symbol_run r(s, 10'000, 1u << 16);
  EXPECT_FALSE(r.run(10'000));
  EXPECT_EQ(r.window.position, plain.size());
  EXPECT_TRUE(bytes(r.output.begin(), r.output.begin() + plain.size()) == plain);
}

// The data repeat their first bytes from exactly 1000 bytes back: distance 999.
bytes repeat_after_1000() {
  bytes plain = random_data(1000, 3);
  plain.insert(plain.end(), plain.begin(), plain.begin() + 100);
  return plain;
}

TEST(lzma_decoder, distance_must_be_below_the_dictionary_size) {
  const lzma1_stream s = lzma1_encode(repeat_after_1000());
  symbol_run at_limit(s, 2000, 1000);
  EXPECT_FALSE(at_limit.run(1500));  // the match is accepted; the end marker is not
  EXPECT_EQ(at_limit.window.position, 1100u);
  symbol_run below_limit(s, 2000, 999);
  EXPECT_FALSE(below_limit.run(1500));
  EXPECT_EQ(below_limit.window.position, 1000u) << "a distance of 999 needs 1000 bytes of dictionary";
}

TEST(lzma_decoder, distance_must_be_below_the_bytes_decoded) {
  const lzma1_stream s = lzma1_encode(repeat_after_1000());
  symbol_run r(s, 2000, 1u << 16);
  r.window.filled = 0;  // as right after a window reset, wherever the position is
  r.window.position = 0;
  const bytes first_thousand(r.output.begin(), r.output.begin() + 1000);
  EXPECT_TRUE(r.run(999));
  EXPECT_EQ(r.window.filled, 999u);
  EXPECT_FALSE(r.run(1100)) << "distance 999 with 999 bytes decoded";
}

TEST(lzma_decoder, cut_match_is_finished_by_the_next_run) {
  const bytes plain = repeat_after_1000();
  const lzma1_stream s = lzma1_encode(plain);
  symbol_run r(s, 2000, 1u << 16);
  EXPECT_TRUE(r.run(1025));
  EXPECT_EQ(r.window.position, 1025u);
  EXPECT_EQ(r.model.pending_length, 75u);
  EXPECT_FALSE(r.run(1000));  // the rest of the match first, then the end marker
  EXPECT_EQ(r.window.position, 1100u);
  EXPECT_TRUE(bytes(r.output.begin(), r.output.begin() + 1100) == plain);
}

TEST(lzma_decoder, state_reset_sets_every_probability) {
  lzma_decoder model;
  std::memset(&model, 0x5A, sizeof(model));
  range_decoder coder{};
  lzma_state_reset(model, coder);
  EXPECT_EQ(model.match_flag[0][0], probability_start);
  EXPECT_EQ(model.literal_coder[15][0x2FF], probability_start);
  EXPECT_EQ(model.rep_length_coder.high[255], probability_start);
  EXPECT_EQ(model.state, 0u);
  EXPECT_EQ(model.rep3, 0u);
  EXPECT_EQ(model.pending_length, 0u);
  EXPECT_EQ(coder.start_bytes_left, 5u);
}

// ---- the window ----

struct ring {
  bytes memory = bytes(4096);
  dictionary_window w{};
  ring() {
    w.buffer = memory.data();
    w.end = 4096;
    w.dictionary_size = 4096;
    w.mode = xz_mode::fixed_window;
  }
};

TEST(dictionary_window, empty_window_reads_zero) {
  ring r;
  r.w.position = 7;
  r.memory[6] = 0x55;
  for (std::uint32_t d : {0u, 1u, 4095u}) EXPECT_EQ(window_byte_at(r.w, d), 0) << d;
}

TEST(dictionary_window, match_is_cut_at_the_limit) {
  ring r;
  window_put_byte(r.w, 0x41);
  window_set_limit(r.w, 0);
  EXPECT_EQ(r.w.limit, r.w.position);
  window_set_limit(r.w, 4);
  std::uint32_t length = 10;
  window_copy_match(r.w, length, 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(r.w.position, 5u);
  EXPECT_EQ(bytes(r.memory.begin(), r.memory.begin() + 5), bytes(5, 0x41));
}

TEST(dictionary_window, overlapping_match_repeats_forward) {
  ring r;
  for (std::uint8_t b : {1, 2, 3}) window_put_byte(r.w, b);
  window_set_limit(r.w, 100);
  std::uint32_t length = 8;
  window_copy_match(r.w, length, 2);
  EXPECT_EQ(bytes(r.memory.begin(), r.memory.begin() + 11), (bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}));
}

TEST(dictionary_window, match_source_wraps_around_the_ring) {
  ring r;
  for (std::uint32_t i = 0; i < 4096; ++i) r.memory[i] = static_cast<std::uint8_t>(i * 7);
  r.w.filled = 4096;
  r.w.position = 10;
  r.w.flushed = 10;
  window_set_limit(r.w, 30);
  const bytes before = r.memory;
  std::uint32_t length = 30;
  window_copy_match(r.w, length, 20);  // from index 4085 on, wrapping after 4095
  bytes expected;
  for (std::uint32_t i = 0; i < 30; ++i) {
    const std::uint32_t from = (4085 + i) % 4096;
    expected.push_back(from < 10 || from >= 40 ? before[from] : expected[from - 10]);
  }
  EXPECT_EQ(bytes(r.memory.begin() + 10, r.memory.begin() + 40), expected);
}

// Every copy equals a forward byte-by-byte copy, whatever the distance, length and room, and
// writes nothing at or beyond the run's limit (the whole-buffer copy moves whole 8-byte chunks).
TEST(dictionary_window, match_copy_equals_a_byte_by_byte_copy) {
  for (xz_mode mode : {xz_mode::whole_buffer, xz_mode::fixed_window}) {
    for (std::uint32_t distance : {0u, 1u, 6u, 7u, 8u, 15u, 63u, 200u}) {
      for (std::uint32_t length : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 40u, 273u}) {
        for (std::uint32_t room : {1u, 5u, 8u, 9u, 16u, 300u}) {
          bytes memory = random_data(1024, distance * 1000 + length);
          bytes expected = memory;
          dictionary_window w{};
          w.buffer = memory.data();
          w.end = 1024;
          w.mode = mode;
          w.position = w.flushed = w.filled = 300;
          window_set_limit(w, room);
          std::uint32_t left = length;
          window_copy_match(w, left, distance);
          const std::uint32_t n = std::min(length, room);
          for (std::uint32_t i = 0; i < n; ++i) expected[300 + i] = expected[300 - distance - 1 + i];
          const std::string what = "distance " + std::to_string(distance) + " length " +
                                   std::to_string(length) + " room " + std::to_string(room);
          EXPECT_EQ(left, length - n) << what;
          EXPECT_EQ(w.position, 300 + n) << what;
          EXPECT_TRUE(bytes(memory.begin(), memory.begin() + 300 + n) ==
                      bytes(expected.begin(), expected.begin() + 300 + n))
              << what;
          EXPECT_TRUE(bytes(memory.begin() + 300 + room, memory.end()) ==
                      bytes(expected.begin() + 300 + room, expected.end()))
              << what << ": written at or beyond the limit";
        }
      }
    }
  }
}

TEST(dictionary_window, flush_at_the_end_wraps_and_hands_out_the_bytes) {
  ring r;
  for (std::uint32_t i = 0; i < 4096; ++i) r.memory[i] = static_cast<std::uint8_t>(i);
  r.w.position = 4096;
  r.w.flushed = 4090;
  r.w.filled = 4096;
  bytes out(16);
  xz_io io{nullptr, 0, 0, out.data(), 0, 16};
  EXPECT_EQ(window_flush(r.w, io), 6u);
  EXPECT_EQ(r.w.position, 0u);
  EXPECT_EQ(r.w.flushed, 0u);
  EXPECT_EQ(io.output_pos, 6u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 6), (bytes{250, 251, 252, 253, 254, 255}));
}

TEST(dictionary_window, stored_copy_takes_what_input_there_is) {
  ring r;
  const bytes input = {9, 8, 7};
  bytes out(16);
  xz_io io{input.data(), 0, 3, out.data(), 0, 16};
  std::uint32_t left = 10;
  window_copy_stored(r.w, io, left);
  EXPECT_EQ(left, 7u);
  EXPECT_EQ(io.input_pos, 3u);
  EXPECT_EQ(io.output_pos, 3u);
  EXPECT_EQ(r.w.position, 3u);
  EXPECT_EQ(r.w.flushed, 3u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 3), input);
  EXPECT_EQ(bytes(r.memory.begin(), r.memory.begin() + 3), input);
}

TEST(dictionary_window, whole_buffer_reset_starts_at_the_output_position) {
  bytes out(1000);
  dictionary_window w{};
  w.mode = xz_mode::whole_buffer;
  w.dictionary_size = 1u << 20;
  xz_io io{nullptr, 0, 0, out.data(), 100, 1000};
  window_reset(w, io);
  EXPECT_EQ(w.buffer, out.data() + 100);
  EXPECT_EQ(w.end, 900u);
  EXPECT_EQ(w.filled, 0u);
  EXPECT_EQ(window_byte_at(w, 0), 0);
}

}  // namespace
