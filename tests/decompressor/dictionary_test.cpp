// The dictionary window: reads of an empty window, matches cut at the limit, overlapping and
// wrapping matches, the flush at the end, stored copies and the whole-buffer reset.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decompressor/dictionary.hpp"
#include "xz_fixture.hpp"

namespace {

// Calls the window functions directly on a dictionary_window whose fields are set by hand, then
// compares the bytes in memory and the positions left behind. The ring fixture supplies a
// 4096-byte fixed window that starts with no valid history; the tests that involve whole-buffer
// mode build their own window. Before a match is copied, window_set_limit fixes how far position
// may advance. Flushes and stored copies also take an xz_io, whose output receives the bytes.
struct ring {
  bytes memory = bytes(4096);
  dictionary_window w{};
  ring() {
    // The window points into memory, so a copied ring would still write to the original's bytes.
    w.buffer = memory.data();
    w.end = 4096;
    w.dictionary_size = 4096;
    w.mode = xz_mode::fixed_window;
  }
};

TEST(dictionary_window, empty_window_reads_zero) {
  ring r;
  r.w.position = 7;
  // Distance 0 from position 7 means index 6. The 0x55 there must not come back, because filled is
  // still 0 and so no distance is valid yet.
  r.memory[6] = 0x55;
  for (std::uint32_t d : {0u, 1u, 4095u}) EXPECT_EQ(window_byte_at(r.w, d), 0) << d;
}

TEST(dictionary_window, match_is_cut_at_the_limit) {
  ring r;
  window_put_byte(r.w, 0x41);
  window_set_limit(r.w, 0);
  EXPECT_EQ(r.w.limit, r.w.position);
  // With position at 1, room for 4 puts the limit at 5. The match of 10 therefore writes indices 1
  // to 4 and leaves 6 in length for a later call.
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
  // Distances count from zero, so 2 means three bytes back. From the fourth byte on, the source is
  // what this same match has just written.
  window_copy_match(r.w, length, 2);
  EXPECT_EQ(bytes(r.memory.begin(), r.memory.begin() + 11),
            (bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}));
}

TEST(dictionary_window, match_source_wraps_around_the_ring) {
  ring r;
  for (std::uint32_t i = 0; i < 4096; ++i) r.memory[i] = static_cast<std::uint8_t>(i * 7);
  // A full ring makes the bytes ahead of position valid history too; without it, a distance of 20
  // from position 10 would reach before the start.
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
    // Source indices 10 to 39 are also the destination. At i = 21 the source is index 10, already
    // overwritten by the match's first byte, so the value comes from expected[0] and not from
    // before.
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
          // With 300 valid bytes the longest distance, 200, starts at index 99. The largest room
          // ends at 600, well inside the 1024 bytes.
          w.position = w.flushed = w.filled = 300;
          window_set_limit(w, room);
          std::uint32_t left = length;
          window_copy_match(w, left, distance);
          const std::uint32_t n = std::min(length, room);
          // Works in place and forward, so an overlapping match reads bytes that earlier rounds of
          // this loop stored.
          for (std::uint32_t i = 0; i < n; ++i)
            expected[300 + i] = expected[300 - distance - 1 + i];
          const std::string what = "distance " + std::to_string(distance) + " length " +
                                   std::to_string(length) + " room " + std::to_string(room);
          EXPECT_EQ(left, length - n) << what;
          EXPECT_EQ(w.position, 300 + n) << what;
          EXPECT_TRUE(bytes(memory.begin(), memory.begin() + 300 + n) ==
                      bytes(expected.begin(), expected.begin() + 300 + n))
              << what;
          // The bytes between the match's end and the limit are left unchecked: with length 1 and
          // room 5, a chunked copy may leave anything at indices 301 to 304.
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
  // Six bytes, indices 4090 to 4095, are still to be handed out. Since 4090 is 15 * 256 + 250,
  // they hold 250 to 255.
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
  // The chunk wants 10 bytes but the input has 3, so 7 stay in left. The bytes land in both the
  // ring and the output, which is why flushed ends level with position.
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
  // The end comes from the output room, 1000 - 100, and not from the 1 MiB dictionary size.
  EXPECT_EQ(w.end, 900u);
  EXPECT_EQ(w.filled, 0u);
  EXPECT_EQ(window_byte_at(w, 0), 0);
}

}  // namespace
