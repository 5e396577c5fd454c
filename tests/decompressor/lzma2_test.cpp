// The LZMA2 chunk parser: which control byte may follow which, the properties byte, the
// declared sizes and the dictionary byte.

#include <gtest/gtest.h>

#include <functional>

#include "decompressor/lzma2.hpp"
#include "decompressor/xz_host.hpp"
#include "xz_fixture.hpp"

namespace {

// A complete LZMA chunk with window reset and properties (what a block's first chunk is),
// without the end byte.
bytes lzma_chunk() {
  bytes raw = lzma2_encode_raw(text_data(2000, 1), 6, false, 4096);
  // A control byte of 0xE0 or more resets the window and brings new properties, which a first
  // chunk must do. These checks are non-fatal because the ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_GE(raw[0], 0xE0);
  EXPECT_EQ(raw.back(), 0x00);
  // Drops the end byte so that further chunks can follow; with it, the decoder would report
  // xz_done here.
  raw.pop_back();
  return raw;
}
// Control 0x01 is a stored chunk that resets the window. The next two bytes hold the size minus
// one, high byte first: 0x0003 means 4 bytes.
const bytes stored_with_reset = {0x01, 0x00, 0x03, 'a', 'b', 'c', 'd'};
// Control 0x02 keeps the window, so this chunk is valid only after one that has reset it. Size
// field 0x0001 means 2 bytes.
const bytes stored = {0x02, 0x00, 0x01, 'e', 'f'};

// Owns the heap, the decoder state and a 1 MiB output for one test. The destructor body gives the
// state back while the heap member still exists, since members are destroyed after it.
struct decoder {
  test_heap heap{1u << 22};
  lzma2_state* state = nullptr;
  bytes output = bytes(1u << 20);
  xz_io io{};
  // The default byte 0x0C stands for 256 KiB, below the 1 MiB maximum passed to create. The reset
  // has to succeed before the first feed, as it sets the dictionary size.
  explicit decoder(std::uint8_t dictionary_byte = 0x0C, xz_mode mode = xz_mode::whole_buffer) {
    state = lzma2_state_create(mode, 1u << 20);
    EXPECT_NE(state, nullptr);
    EXPECT_EQ(lzma2_state_reset(state, dictionary_byte), xz_status::xz_more);
    io.output = output.data();
    io.output_size = static_cast<std::uint32_t>(output.size());
  }
  ~decoder() { lzma2_state_destroy(state); }
  // Replaces the input and rewinds input_pos, but leaves output_pos and the decoder state alone,
  // so successive feeds continue one stream. The io keeps pointing at the argument, which for a
  // temporary is valid just for this call.
  xz_status feed(const bytes& input) {
    io.input = input.data();
    io.input_pos = 0;
    io.input_size = static_cast<std::uint32_t>(input.size());
    return lzma2_decode(state, &io);
  }
};

bytes joined(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// After complete chunks, a control byte (with two size bytes) is accepted (xz_more: waiting
// for the rest) or refused at once.
struct control_case {
  const char* name;
  // Called inside the running test, so that the encoding and the checks in lzma_chunk belong to
  // that test.
  std::function<bytes()> before;
  std::uint8_t control;
  xz_status expected;
};

using xz_status::xz_corrupt;
using xz_status::xz_done;
using xz_status::xz_more;

// clang-format off
const control_case control_cases[] = {
    {"first_end", [] { return bytes{}; }, 0x00, xz_done},
    {"first_stored_reset", [] { return bytes{}; }, 0x01, xz_more},
    {"first_stored", [] { return bytes{}; }, 0x02, xz_corrupt},
    {"first_invalid_03", [] { return bytes{}; }, 0x03, xz_corrupt},
    {"first_invalid_7f", [] { return bytes{}; }, 0x7F, xz_corrupt},
    {"first_lzma", [] { return bytes{}; }, 0x80, xz_corrupt},
    {"first_lzma_state_reset", [] { return bytes{}; }, 0xA0, xz_corrupt},
    {"first_lzma_properties", [] { return bytes{}; }, 0xC0, xz_corrupt},
    {"first_lzma_window_reset", [] { return bytes{}; }, 0xE0, xz_more},
    {"after_stored_reset_stored", [] { return stored_with_reset; }, 0x02, xz_more},
    {"after_stored_reset_lzma", [] { return stored_with_reset; }, 0x80, xz_corrupt},
    {"after_stored_reset_lzma_state_reset", [] { return stored_with_reset; }, 0xA0, xz_corrupt},
    {"after_stored_reset_lzma_properties", [] { return stored_with_reset; }, 0xC0, xz_more},
    {"after_lzma_lzma", [] { return lzma_chunk(); }, 0x80, xz_more},
    {"after_lzma_state_reset", [] { return lzma_chunk(); }, 0xA0, xz_more},
    {"after_lzma_properties", [] { return lzma_chunk(); }, 0xDF, xz_more},
    {"after_lzma_stored", [] { return lzma_chunk(); }, 0x02, xz_more},
    {"after_lzma_and_stored_lzma", [] { return joined({lzma_chunk(), stored}); }, 0x9F, xz_more},
    {"after_lzma_and_stored_reset_lzma", [] { return joined({lzma_chunk(), stored_with_reset}); }, 0x80, xz_corrupt},
    {"after_lzma_and_stored_reset_properties", [] { return joined({lzma_chunk(), stored_with_reset}); }, 0xC0, xz_more},
    {"after_lzma_invalid", [] { return lzma_chunk(); }, 0x40, xz_corrupt},
};
// clang-format on

class lzma2_control : public ::testing::TestWithParam<control_case> {};

TEST_P(lzma2_control, byte_is_accepted_or_refused) {
  decoder d;
  const bytes before = GetParam().before();
  ASSERT_EQ(d.feed(before), xz_more);
  // The two zero bytes are the low size bytes for both chunk kinds. A stored chunk then waits for
  // its one data byte and an LZMA chunk for its packed size, which gives xz_more in both cases.
  EXPECT_EQ(d.feed({GetParam().control, 0x00, 0x00}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, lzma2_control, ::testing::ValuesIn(control_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(lzma2, end_byte_alone_gives_no_output_and_no_window_reset) {
  decoder d;
  EXPECT_EQ(d.feed({0x00}), xz_done);
  EXPECT_EQ(d.io.output_pos, 0u);
  // The end byte is accepted although no chunk has reset the window, and the demand for a reset
  // stays pending.
  EXPECT_EQ(d.state->window_reset_required, 1);
}

TEST(lzma2, chunks_decode_in_sequence) {
  decoder d;
  // The LZMA chunk resets the window a second time, yet its output goes after the first four
  // bytes: a reset drops history, not output. The last stored chunk needs no reset of its own. In
  // total 4 + 2000 + 2 bytes come out.
  EXPECT_EQ(d.feed(joined({stored_with_reset, lzma_chunk(), stored, {0x00}})), xz_done);
  bytes expected = {'a', 'b', 'c', 'd'};
  const bytes text = text_data(2000, 1);
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), {'e', 'f'});
  EXPECT_TRUE(bytes(d.output.begin(), d.output.begin() + d.io.output_pos) == expected);
}

struct properties_case {
  std::uint8_t properties;
  xz_status expected;  // after the properties byte, with the chunk's data still to come
};

class lzma2_properties : public ::testing::TestWithParam<properties_case> {};

TEST_P(lzma2_properties, byte_is_checked) {
  decoder d;
  // Declares 1 unpacked byte and 0x0010 + 1 = 17 packed bytes. Both sizes are acceptable, so the
  // outcome rests on the properties byte alone.
  EXPECT_EQ(d.feed({0xE0, 0x00, 0x00, 0x00, 0x10, GetParam().properties}), GetParam().expected);
}

// The byte is lc + 9 * lp + 45 * pb, and LZMA2 also demands lc + lp <= 4. Thus 0x5D = 3 + 0 + 90
// passes and 13 = 4 + 9 fails with a sum of 5. The value 224 = 8 + 36 + 180 is the highest the
// formula can give but breaks the sum rule; 225 is beyond the formula.
INSTANTIATE_TEST_SUITE_P(
    cases, lzma2_properties,
    ::testing::Values(properties_case{0x5D, xz_more},  // lc 3 lp 0 pb 2
                      properties_case{0x00, xz_more},
                      properties_case{4 + 9 * 0 + 45 * 4, xz_more},  // lc 4 pb 4
                      properties_case{0 + 9 * 4, xz_more},  // lp 4
                      properties_case{13, xz_corrupt},  // lc 4 lp 1
                      properties_case{8, xz_corrupt},  // lc 8
                      properties_case{224, xz_corrupt}, properties_case{225, xz_corrupt},
                      properties_case{255, xz_corrupt}));

TEST(lzma2, compressed_size_below_five_is_refused_before_any_start_byte) {
  decoder d;
  // The packed size field 0x0003 means 4 bytes, fewer than the five with which the range decoder
  // starts. The properties byte is valid, so it cannot be the cause of the refusal.
  EXPECT_EQ(d.feed({0xE0, 0x00, 0x00, 0x00, 0x03, 0x5D}), xz_corrupt);
}

TEST(lzma2, largest_declared_sizes) {
  decoder d;
  // The low five bits of the control byte are the top of the unpacked size: 0x1FFFFF + 1 is 2 MiB,
  // and 0xFFFF + 1 packed bytes are 64 KiB. Input stops before the properties byte, so neither
  // counter has been reduced yet.
  EXPECT_EQ(d.feed({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), xz_more);
  EXPECT_EQ(d.state->unpacked_left, 1u << 21);
  EXPECT_EQ(d.state->packed_left, 1u << 16);
}

TEST(lzma2, stored_chunk_of_the_largest_size) {
  decoder d;
  // Size field 0xFFFF means 65,536 bytes, matching the random data appended below.
  bytes chunk = {0x01, 0xFF, 0xFF};
  const bytes data = random_data(1u << 16, 2);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.push_back(0x00);
  EXPECT_EQ(d.feed(chunk), xz_done);
  EXPECT_TRUE(bytes(d.output.begin(), d.output.begin() + d.io.output_pos) == data);
}

TEST(lzma2, chunk_ending_early_is_corrupt) {
  // One uncompressed byte fewer declared: the chunk ends with compressed bytes, a match or a
  // non-zero code left over.
  for (const bytes& plain : {text_data(2000, 3), bytes(3000, 'z')}) {
    bytes raw = lzma2_encode_raw(plain, 6, false, 4096);
    // This is the stored field, one less than the real size: a chunk of 2000 bytes has 1999, or
    // 0x07CF.
    const std::uint32_t unpacked = ((raw[0] & 0x1Fu) << 16 | raw[1] << 8 | raw[2]);
    // Writing 0x07CE declares 1999 bytes. The top five bits in raw[0] can stay, because for chunks
    // this short the subtraction never borrows from them.
    raw[1] = static_cast<std::uint8_t>((unpacked - 1) >> 8);
    raw[2] = static_cast<std::uint8_t>(unpacked - 1);
    decoder d;
    EXPECT_EQ(d.feed(raw), xz_corrupt);
  }
}

TEST(lzma2, input_one_byte_per_call_decodes_alike) {
  const bytes plain = arm_like_data(30'000, 4);
  const bytes raw = lzma2_encode_raw(plain, 6, false, 1u << 16);
  decoder d(0x0C);
  xz_status result = xz_more;
  // Extends the visible input by one byte per call over the same buffer. It bypasses feed, which
  // would rewind input_pos and make the decoder read the stream's beginning again.
  for (std::uint32_t size = 1; size <= raw.size() && result == xz_more; ++size) {
    d.io.input = raw.data();
    d.io.input_size = size;
    result = lzma2_decode(d.state, &d.io);
  }
  EXPECT_EQ(result, xz_done);
  // Includes the end byte, so the decoder has to stop exactly behind it.
  EXPECT_EQ(d.io.input_pos, raw.size());
  EXPECT_TRUE(bytes(d.output.begin(), d.output.begin() + d.io.output_pos) == plain);
}

struct dictionary_case {
  const char* name;
  xz_mode mode;
  std::uint8_t byte;
  xz_status expected;
  // Compared just for accepted bytes; the refused entries hold 0 as a filler.
  std::uint32_t size;
};

const dictionary_case dictionary_cases[] = {
    {"byte_0_is_4k", xz_mode::whole_buffer, 0, xz_more, 4096},
    {"byte_1_is_6k", xz_mode::whole_buffer, 1, xz_more, 6144},
    {"byte_0x1e_is_128m", xz_mode::whole_buffer, 0x1E, xz_more, 128u << 20},
    {"byte_39_is_3g", xz_mode::whole_buffer, 39, xz_more, 3u << 30},
    {"byte_40", xz_mode::whole_buffer, 40, xz_status::xz_unsupported, 0},
    {"fixed_at_the_maximum", xz_mode::fixed_window, 0x10, xz_more, 1u << 20},
    {"fixed_above_the_maximum", xz_mode::fixed_window, 0x11, xz_status::xz_dict_too_big, 0},
    {"growing_above_the_maximum", xz_mode::growing_window, 0x12, xz_status::xz_dict_too_big, 0},
};

class lzma2_dictionary : public ::testing::TestWithParam<dictionary_case> {};

TEST_P(lzma2_dictionary, byte_gives_size_or_refusal) {
  // Enough for the state and a 1 MiB window. The 3 GiB entry passes with this heap because
  // whole-buffer mode allocates no window.
  test_heap heap(3u << 20);
  lzma2_state* s = lzma2_state_create(GetParam().mode, 1u << 20);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(lzma2_state_reset(s, GetParam().byte), GetParam().expected);
  if (GetParam().expected == xz_more) {
    EXPECT_EQ(s->window.dictionary_size, GetParam().size);
  }
  lzma2_state_destroy(s);
}

INSTANTIATE_TEST_SUITE_P(cases, lzma2_dictionary, ::testing::ValuesIn(dictionary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(lzma2, growing_window_keeps_a_larger_buffer_and_replaces_a_smaller_one) {
  // The bump heap reclaims nothing while the state is live, so the 2 MiB and 3 MiB buffers need
  // room side by side.
  test_heap heap(8u << 20);
  lzma2_state* s = lzma2_state_create(xz_mode::growing_window, 4u << 20);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(lzma2_state_reset(s, 0x12), xz_more);  // 2 MiB
  std::uint8_t* const first = s->window.buffer;
  ASSERT_EQ(lzma2_state_reset(s, 0x10), xz_more);  // 1 MiB: the 2 MiB buffer stays
  EXPECT_EQ(s->window.buffer, first);
  EXPECT_EQ(s->window.allocated, 2u << 20);
  // The usable end follows the new dictionary size, while allocated remembers the true buffer size
  // for later resets.
  EXPECT_EQ(s->window.end, 1u << 20);
  ASSERT_EQ(lzma2_state_reset(s, 0x13), xz_more);  // 3 MiB: a new, larger one
  EXPECT_NE(s->window.buffer, first);
  EXPECT_EQ(s->window.allocated, 3u << 20);
  // The state and the current buffer; a count of 3 would mean the replaced buffer was not
  // released.
  EXPECT_EQ(heap_live_blocks, 2);
  lzma2_state_destroy(s);
}

}  // namespace
