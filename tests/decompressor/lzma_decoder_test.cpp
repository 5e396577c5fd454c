// The LZMA symbol decoder below the LZMA2 layer, on raw LZMA data: the end marker, distance
// tests, cut matches and the state reset.

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decompressor/dictionary.hpp"
#include "decompressor/lzma_decoder.hpp"
#include "xz_fixture.hpp"

namespace {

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
  explicit symbol_run(const lzma1_stream& s, std::uint32_t output_size,
                      std::uint32_t dictionary_size) {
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
  EXPECT_EQ(below_limit.window.position, 1000u)
      << "a distance of 999 needs 1000 bytes of dictionary";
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

}  // namespace
