// The container's checks, each in its place, on hand-made streams: every row gives its result
// in whole_buffer mode (with the positions put back on failure) and the same result when the
// stream comes in small pieces in a window mode.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xz_fixture.hpp"

namespace {

// One block of LZMA2 data whose compressed size is not a multiple of 4, so that the block has
// padding, with a 4 KiB dictionary (dictionary byte 0).
struct base_block {
  // The uncompressed bytes are kept beside the encoded ones because tests compare decoder output
  // with them and rows take their true sizes from both.
  bytes plain;
  bytes lzma2;
  base_block() {
    // The size of the encoded data can't be chosen directly, so the text grows by one byte at a
    // time until the result is not a multiple of 4. Encoded data of 400 bytes would be rejected
    // and 401 accepted, which leaves 3 padding bytes. Without that padding the
    // block_padding_nonzero row would overwrite a byte of the block check instead.
    for (std::size_t n = 3000;; ++n) {
      plain = text_data(n, 5);
      lzma2 = lzma2_encode_raw(plain, 6, false, 4096);
      if (lzma2.size() % 4 != 0) break;
    }
  }
  // The initializer sets filter flags, encoded data and plain data, and leaves the other fields of
  // hand_block at their defaults. The result is a fresh copy, so a caller such as sized_block may
  // change it freely.
  hand_block block() const { return {lzma2_filter_flags(0), lzma2, plain}; }
};

const base_block& base() {
  // Built on the first call and then kept. The constants further down call this before main runs,
  // and the rows rely on the sizes, the layout and the stream coming from the same bytes.
  static const base_block b;
  return b;
}

bytes valid_stream() { return hand_stream({base().block()}); }
// Holds offsets into valid_stream() only. Once a header or an index of another length has been put
// in, the offsets behind it no longer fit.
stream_layout layout() { return hand_stream_layout(base().block()); }

// The valid stream with its block header replaced; what follows no longer matters, because
// every row that uses it fails in the header.
bytes with_block_header(const bytes& header) {
  const bytes stream = valid_stream();
  // The first 12 bytes are the stream header: 6 of magic, 2 of flags and 4 of CRC32. They stay
  // intact so that decoding gets as far as the block header under test.
  bytes out(stream.begin(), stream.begin() + 12);
  out.insert(out.end(), header.begin(), header.end());
  // The old block header is skipped by going on at block_data. The new header may have another
  // length, so the rest may move.
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(layout().block_data),
             stream.end());
  return out;
}

bytes with_stream_header(const bytes& header) {
  bytes out = valid_stream();
  // Overwrites in place, so the bytes after the header keep their offsets. The header must not be
  // longer than the stream.
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

// The valid stream with its index replaced by raw index bytes (CRC32 appended here) and a
// footer that matches them.
bytes with_index_bytes(bytes index) {
  const bytes stream = valid_stream();
  // Keeps the stream header and the whole block with its padding and check, so a failure can come
  // only from the index or what follows it.
  bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(layout().index));
  while (index.size() % 4 != 0) index.push_back(0);
  // The CRC32 is computed before its own four bytes are appended, and after the zero padding,
  // which it has to cover. A row that wants non-zero padding fills the index up to a multiple of 4
  // itself; the loop then adds nothing and the CRC32 still matches.
  put_le32(index, reference_crc32(index));
  out.insert(out.end(), index.begin(), index.end());
  // The footer stores the index size, CRC32 included, in units of 4 bytes less one. The index
  // {0x00, 0x00} is padded to 4 bytes and gets 4 of CRC32, so 8 / 4 - 1 = 1 is stored. The second
  // argument is the check type, which must agree with the stream header.
  const bytes footer = stream_footer(static_cast<std::uint32_t>(index.size() / 4 - 1), 1);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// Block header, compressed data and the 4-byte CRC32 check, without the padding. A 12-byte header
// with 101 data bytes gives 117, although the block takes 120 bytes in the stream. The 4 holds for
// check type 1 only.
std::uint64_t unpadded_size() { return layout().block_padding - layout().block_header + 4; }

bytes index_with(std::uint64_t count, std::uint64_t unpadded, std::uint64_t uncompressed) {
  // The leading 0x00 marks an index where a block header would have its size byte, which is never
  // zero. One record follows whatever the count says, so a count of 2 promises a record that isn't
  // there.
  bytes index = {0x00};
  put_multibyte(index, count);
  put_multibyte(index, unpadded);
  put_multibyte(index, uncompressed);
  return with_index_bytes(index);
}

bytes changed(bytes stream, std::size_t offset, std::uint8_t value) {
  // The stream is a copy, and at() throws on an offset outside it, so a wrong layout fails the
  // test instead of writing past the buffer. The caller must pick a value that differs from the
  // byte already there, or the stream stays valid.
  stream.at(offset) = value;
  return stream;
}
bytes flipped(bytes stream, std::size_t offset) {
  // Inverting one bit changes the byte whatever it held, so this suits CRC32 and magic bytes whose
  // values the row doesn't know. Flipping the same offset twice would restore it.
  stream.at(offset) ^= 0x01;
  return stream;
}

// The footer with new fields and a CRC32 that matches them.
bytes with_footer_fields(std::uint32_t backward_size, std::uint8_t byte8, std::uint8_t check) {
  bytes stream = valid_stream();
  bytes fields;
  put_le32(fields, backward_size);
  fields.push_back(byte8);
  fields.push_back(check);
  bytes footer;
  // The CRC32 covers the six bytes of backward size and flags. Because it matches, a row fails on
  // the field it changed and not on the footer's CRC32.
  put_le32(footer, reference_crc32(fields));
  footer.insert(footer.end(), fields.begin(), fields.end());
  // Ten bytes are written over a 12-byte footer: 4 of CRC32, 4 of backward size and 2 of flags.
  // The last two, the footer magic, keep their valid values.
  std::copy(footer.begin(), footer.end(), stream.end() - 12);
  return stream;
}

hand_block sized_block(std::optional<std::uint64_t> compressed,
                       std::optional<std::uint64_t> uncompressed) {
  hand_block b = base().block();
  b.sizes_in_header = true;
  // Rows pass nullopt for a size they do not falsify, so that one wrong declared size at a time is
  // tested.
  b.declared_compressed = compressed;
  b.declared_uncompressed = uncompressed;
  return b;
}

// A second block of other sizes than the first, so that the two index records differ.
hand_block other_block() {
  // 1000 bytes against at least 3000 in the base block, so the uncompressed sizes in the two
  // records are sure to differ and swapping the records changes the index.
  static const bytes plain = text_data(1000, 7);
  static const bytes lzma2 = lzma2_encode_raw(plain, 6, false, 4096);
  return {lzma2_filter_flags(0), lzma2, plain};
}

// The index record of a block as the blocks before the index make it.
std::pair<std::uint64_t, std::uint64_t> record_of(const hand_block& b) {
  // The layout is that of a stream with this block alone. Only differences of its offsets are
  // used, so the result also holds for a block that stands second in a stream.
  const stream_layout l = hand_stream_layout(b);
  return {l.block_padding - l.block_header + 4, b.plain.size()};
}

// The blocks, then an index of the given records with a footer that matches it.
bytes with_records(const std::vector<hand_block>& blocks,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& records) {
  const bytes stream = hand_stream(blocks);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> own;
  for (const hand_block& b : blocks) own.push_back(record_of(b));
  // The start of the builder's own index is found from the end: the stream less the 12-byte footer
  // and less an index rebuilt from the true records. That works only while record_of gives the
  // same sizes that hand_stream writes, since other sizes could change the length of the index.
  const std::size_t index_at = stream.size() - 12 - index_field(own).size();
  bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(index_at));
  const bytes index = index_field(records);
  out.insert(out.end(), index.begin(), index.end());
  // The backward size comes from the new index, so the footer agrees with it and wrong records are
  // the only thing left to find.
  const bytes footer = stream_footer(static_cast<std::uint32_t>(index.size() / 4 - 1), 1);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// A row keeps a function instead of bytes, so its stream is built inside the running test. A check
// within the function, as in header_of_1024_bytes, therefore counts for that row's test.
struct stream_case {
  const char* name;
  std::function<bytes()> stream;
  // The expected status also fixes the order of the checks. With magic and CRC32 both broken the
  // answer is xz_bad_magic, so the magic comes first. A set flags byte gives xz_unsupported when
  // the CRC32 matches but xz_corrupt when it doesn't, so the CRC32 is judged before the flags.
  xz_status expected;
};

using xz_status::xz_bad_magic;
using xz_status::xz_corrupt;
using xz_status::xz_done;
using xz_status::xz_unsupported;

// These constants are the true sizes that rows move by one in either direction. They must stay in
// step with base(), so they are taken from it and not written as numbers.
const std::uint64_t lzma2_size = base().lzma2.size();
const std::uint64_t plain_size = base().plain.size();
// The same rule as in with_index_bytes, read from the layout: an index of 12 bytes, CRC32
// included, gives 2. The row that writes this value back unchanged expects xz_done, which shows
// that the rows with one more or one less fail for that difference alone.
const std::uint32_t backward_size =
    static_cast<std::uint32_t>((layout().footer - layout().index) / 4 - 1);

// clang-format off
const stream_case stream_cases[] = {
    {"valid", valid_stream, xz_done},
    // Stream header.
    {"magic_differs", [] { return flipped(valid_stream(), 0); }, xz_bad_magic},
    {"last_magic_byte_differs", [] { return flipped(valid_stream(), 5); }, xz_bad_magic},
    {"magic_and_crc_differ", [] { return flipped(flipped(valid_stream(), 1), 8); }, xz_bad_magic},
    {"header_crc_differs", [] { return flipped(valid_stream(), 9); }, xz_corrupt},
    {"flags_byte6_set", [] { return with_stream_header(stream_header(1, 0x01)); }, xz_unsupported},
    {"flags_byte6_set_without_its_crc", [] { return changed(valid_stream(), 6, 0x01); }, xz_corrupt},
    {"check_type_above_15", [] { return with_stream_header(stream_header(16)); }, xz_unsupported},
    {"check_type_2", [] { return with_stream_header(stream_header(2)); }, xz_unsupported},
    {"check_crc64", [] { return hand_stream({base().block()}, 4); }, xz_unsupported},
    {"check_sha256", [] { return hand_stream({base().block()}, 10); }, xz_unsupported},
    // Block header.
    {"block_header_crc_differs", [] { return flipped(valid_stream(), layout().block_header + 4); }, xz_corrupt},
    {"block_header_reserved_flag", [] { return with_block_header(block_header_raw(0x04, lzma2_filter_flags(0))); }, xz_unsupported},
    {"block_header_three_filters", [] { return with_block_header(block_header_raw(0x02, lzma2_filter_flags(0))); }, xz_unsupported},
    {"compressed_size_with_needless_zero", [] { return with_block_header(block_header_raw(0x40, {0x80, 0x00, 0x21, 0x01, 0x00})); }, xz_corrupt},
    {"compressed_size_runs_past_header", [] { return with_block_header(block_header_raw(0x40, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80})); }, xz_corrupt},
    {"uncompressed_size_runs_past_header", [] { return with_block_header(block_header_raw(0x80, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); }, xz_corrupt},
    {"branch_filter_without_room", [] { return with_block_header(block_header_raw(0xC1, {0x01, 0x01})); }, xz_unsupported},
    {"branch_filter_id_8", [] { return with_block_header(block_header_raw(0x01, {0x08, 0x00, 0x21, 0x01, 0x00})); }, xz_unsupported},
    {"branch_filter_x86", [] { return with_block_header(block_header_raw(0x01, {0x04, 0x00, 0x21, 0x01, 0x00})); }, xz_unsupported},
    {"branch_filter_start_offset", [] { return with_block_header(block_header_raw(0x01, {0x07, 0x04, 0x00, 0x10, 0x00, 0x00, 0x21, 0x01, 0x00})); }, xz_unsupported},
    {"lzma2_filter_without_room", [] { return with_block_header(block_header_raw(0xC0, {0xC8, 0x01, 0xA0, 0x9C, 0x01})); }, xz_corrupt},
    {"no_dictionary_byte", [] { return with_block_header(block_header_raw(0x00, {0x21, 0x01})); }, xz_corrupt},
    {"filter_delta_instead_of_lzma2", [] { return with_block_header(block_header_raw(0x00, {0x03, 0x01, 0x00})); }, xz_unsupported},
    {"lzma2_properties_size_2", [] { return with_block_header(block_header_raw(0x00, {0x21, 0x02, 0x00, 0x00})); }, xz_unsupported},
    {"dictionary_byte_40", [] { return with_block_header(block_header_raw(0x00, {0x21, 0x01, 40})); }, xz_unsupported},
    {"header_padding_nonzero", [] { return with_block_header(block_header_raw(0x00, {0x21, 0x01, 0x00, 0x01})); }, xz_unsupported},
    {"header_of_1024_bytes", [] { hand_block b = base().block(); b.extra_padding = 253; const bytes s = hand_stream({b}); EXPECT_EQ(s[12], 0xFF); return s; }, xz_done},
    // Block data and its sizes.
    {"declared_sizes_met", [] { return hand_stream({sized_block(std::nullopt, std::nullopt)}); }, xz_done},
    {"declared_compressed_one_short", [] { return hand_stream({sized_block(lzma2_size - 1, std::nullopt)}); }, xz_corrupt},
    {"declared_compressed_one_more", [] { return hand_stream({sized_block(lzma2_size + 1, std::nullopt)}); }, xz_corrupt},
    {"declared_uncompressed_one_short", [] { return hand_stream({sized_block(std::nullopt, plain_size - 1)}); }, xz_corrupt},
    {"declared_uncompressed_one_more", [] { return hand_stream({sized_block(std::nullopt, plain_size + 1)}); }, xz_corrupt},
    {"lzma2_invalid_control_byte", [] { return changed(valid_stream(), layout().block_data, 0x03); }, xz_corrupt},
    {"block_padding_nonzero", [] { return changed(valid_stream(), layout().block_padding, 0x01); }, xz_corrupt},
    {"block_check_differs", [] { return flipped(valid_stream(), layout().block_check + 3); }, xz_corrupt},
    // Index.
    {"index_count_one_more", [] { return index_with(2, unpadded_size(), plain_size); }, xz_corrupt},
    {"index_count_zero", [] { return with_index_bytes({0x00, 0x00}); }, xz_corrupt},
    {"index_unpadded_size_differs", [] { return index_with(1, unpadded_size() + 1, plain_size); }, xz_corrupt},
    {"index_uncompressed_size_differs", [] { return index_with(1, unpadded_size(), plain_size - 1); }, xz_corrupt},
    {"index_matches", [] { return index_with(1, unpadded_size(), plain_size); }, xz_done},
    // Same count and same sums, other order: only the chained summary CRC tells them apart.
    {"index_records_in_block_order", [] { return with_records({base().block(), other_block()}, {record_of(base().block()), record_of(other_block())}); }, xz_done},
    {"index_records_in_another_order", [] { return with_records({base().block(), other_block()}, {record_of(other_block()), record_of(base().block())}); }, xz_corrupt},
    {"index_count_with_needless_zero", [] { return with_index_bytes({0x00, 0x81, 0x00}); }, xz_corrupt},
    {"index_padding_nonzero", [] { bytes i = {0x00, 0x01}; put_multibyte(i, unpadded_size()); put_multibyte(i, plain_size); while (i.size() % 4 != 3) i.push_back(0); i.push_back(0x01); return with_index_bytes(i); }, xz_corrupt},
    {"index_crc_differs", [] { return flipped(valid_stream(), layout().index_crc); }, xz_corrupt},
    // Stream footer.
    {"footer_magic_differs", [] { return flipped(valid_stream(), layout().end - 1); }, xz_corrupt},
    {"footer_crc_differs", [] { return flipped(valid_stream(), layout().footer); }, xz_corrupt},
    {"backward_size_one_more", [] { return with_footer_fields(backward_size + 1, 0, 1); }, xz_corrupt},
    {"backward_size_one_less", [] { return with_footer_fields(backward_size - 1, 0, 1); }, xz_corrupt},
    {"footer_flags_byte8_set", [] { return with_footer_fields(backward_size, 1, 1); }, xz_corrupt},
    {"footer_check_type_differs", [] { return with_footer_fields(backward_size, 0, 0); }, xz_corrupt},
    {"footer_fields_rewritten_alike", [] { return with_footer_fields(backward_size, 0, 1); }, xz_done},
    // Other shapes.
    {"no_blocks", [] { bytes s = stream_header(1); const bytes i = index_field({}); s.insert(s.end(), i.begin(), i.end()); const bytes f = stream_footer(1, 1); s.insert(s.end(), f.begin(), f.end()); return s; }, xz_done},
    {"check_none", [] { return hand_stream({base().block()}, 0); }, xz_done},
    {"two_blocks", [] { return hand_stream({base().block(), base().block()}); }, xz_done},
    {"arm_filtered_block", [] { const bytes plain = arm_like_data(5000, 3); return hand_stream({{arm_lzma2_filter_flags(0), lzma2_encode_raw(plain, 6, true, 4096), plain}}); }, xz_done},
};
// clang-format on

class stream_checks : public ::testing::TestWithParam<stream_case> {};

TEST_P(stream_checks, whole_buffer) {
  const bytes stream = GetParam().stream();
  // 1 MiB of output is far more than any row decodes to, so a lack of room can't hide the expected
  // status.
  const decode_result r = decode_whole(stream, 1u << 20);
  EXPECT_EQ(r.status, GetParam().expected);
  if (r.status == xz_done) {
    // Success must consume the stream to its last byte, footer included, and not merely produce
    // the data.
    EXPECT_EQ(r.input_pos, stream.size());
  } else {
    EXPECT_EQ(r.input_pos, 0u);
    EXPECT_EQ(r.output_pos, 0u);
  }
}

// Pieces this small split fields such as the 12-byte stream header over several calls, so the
// decoder has to resume in the middle of a field and still reach the same status. Positions are
// not compared here.
TEST_P(stream_checks, window_mode_in_small_pieces) {
  const decode_result r =
      decode_windowed(GetParam().stream(), xz_mode::fixed_window, 1u << 20, 5, 3);
  EXPECT_EQ(r.status, GetParam().expected);
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(hand_made, stream_checks, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(stream, decodes_what_the_blocks_hold_and_stops_at_the_footer) {
  bytes stream = hand_stream({base().block(), base().block()});
  const std::size_t end = stream.size();
  // What follows starts with the .xz magic, like a second stream. The decoder must neither consume
  // it nor report it as an error, so the input position has to stay at the end recorded before
  // these bytes were added.
  stream.insert(stream.end(), {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x12, 0x34});
  const decode_result r = decode_whole(stream, 1u << 20);
  ASSERT_EQ(r.status, xz_done);
  EXPECT_EQ(r.input_pos, end);
  bytes twice = base().plain;
  twice.insert(twice.end(), base().plain.begin(), base().plain.end());
  EXPECT_TRUE(r.output == twice);
}

TEST(stream, whole_buffer_output_too_small_stalls) {
  // One byte of room too few is reported as xz_stalled and not as xz_corrupt, because the stream
  // itself is valid. The positions go back to the start here too.
  const decode_result r = decode_whole(valid_stream(), static_cast<std::uint32_t>(plain_size - 1));
  EXPECT_EQ(r.status, xz_status::xz_stalled);
  EXPECT_EQ(r.input_pos, 0u);
  EXPECT_EQ(r.output_pos, 0u);
}

TEST(stream, whole_buffer_output_of_exactly_the_size_is_enough) {
  // The output is already full when the last data byte is written, yet block padding, check, index
  // and footer are still to be read. A full buffer must not count as a stall at that point.
  EXPECT_EQ(decode_whole(valid_stream(), static_cast<std::uint32_t>(plain_size)).status, xz_done);
}

// A whole-buffer call decodes from wherever the caller's positions stand: the window and the
// block check start at the output position, and a failure puts both positions back there.
TEST(stream, whole_buffer_starts_and_restores_at_the_callers_positions) {
  // The two starts are non-zero and different, so code that assumes zero, or takes one position
  // for the other, gives a wrong result.
  constexpr std::uint32_t input_start = 7;
  constexpr std::uint32_t output_start = 5;
  const bytes stream = valid_stream();
  bytes input(input_start, 0xAA);
  input.insert(input.end(), stream.begin(), stream.end());
  // The first pass drops the last input byte, which belongs to the footer magic, so the failure
  // comes after the whole block has been written. The second pass runs the same set-up to success.
  for (const bool cut : {false, true}) {
    test_heap heap;
    crc32_build_table();
    xz_state* state = xz_state_create(xz_mode::whole_buffer, 0);
    ASSERT_NE(state, nullptr);
    // The fill value makes stray writes in front of the output position visible. The size leaves
    // exactly enough room behind that position.
    bytes output(output_start + plain_size, 0x55);
    // Sizes in xz_io are end offsets counted from the start of the buffer, not from the position.
    // With 7 bytes in front, a complete stream of 200 bytes has an input_size of 207.
    xz_io io{input.data(),  input_start,  static_cast<std::uint32_t>(input.size() - (cut ? 1 : 0)),
             output.data(), output_start, static_cast<std::uint32_t>(output.size())};
    const xz_status result = xz_decode_stream(state, &io);
    xz_state_destroy(state);
    if (cut) {
      // In whole_buffer mode no more input can arrive, so a stream that is cut short is
      // xz_corrupt, unlike the short output buffer above, which stalls.
      EXPECT_EQ(result, xz_corrupt);
      EXPECT_EQ(io.input_pos, input_start);
      EXPECT_EQ(io.output_pos, output_start);
    } else {
      EXPECT_EQ(result, xz_done);
      EXPECT_EQ(io.input_pos, input.size());
      EXPECT_EQ(io.output_pos, output.size());
      // The 5 bytes in front of the output position must still hold the fill value.
      EXPECT_TRUE(bytes(output.begin(), output.begin() + output_start) ==
                  bytes(output_start, 0x55));
      EXPECT_TRUE(bytes(output.begin() + output_start, output.end()) == base().plain);
    }
  }
}

TEST(stream, window_modes_refuse_a_dictionary_above_the_maximum) {
  // Only the declared dictionary grows. The data was encoded for 4 KiB and stays valid under a
  // larger declaration, which is why the last case can decode it.
  const hand_block b = {lzma2_filter_flags(1), base().lzma2, base().plain};  // 6 KiB
  EXPECT_EQ(decode_windowed(hand_stream({b}), xz_mode::fixed_window, 4096, 64, 64).status,
            xz_status::xz_dict_too_big);
  // 6 KiB is 6144 bytes. A maximum of 6143 is one too small and 6144 is accepted, so the limit is
  // inclusive.
  EXPECT_EQ(decode_windowed(hand_stream({b}), xz_mode::growing_window, 6143, 64, 64).status,
            xz_status::xz_dict_too_big);
  EXPECT_EQ(decode_windowed(hand_stream({b}), xz_mode::growing_window, 6144, 64, 64).status,
            xz_done);
}

// Window modes: the first call without progress may just be early; the second in a row stalls.
TEST(stream, window_mode_stalls_on_the_second_idle_call) {
  test_heap heap(1u << 20);
  crc32_build_table();
  xz_state* state = xz_state_create(xz_mode::growing_window, 1u << 20);
  ASSERT_NE(state, nullptr);
  const bytes stream = valid_stream();
  std::uint8_t out[64];
  // Offers only the first 100 bytes of the stream and 64 bytes of output, so the call has to
  // return before the stream is finished.
  xz_io io{stream.data(), 0, 100, out, 0, sizeof(out)};
  EXPECT_EQ(xz_decode_stream(state, &io), xz_status::xz_more);
  EXPECT_GT(io.input_pos, 0u);
  // Moving the end of the input back to what was consumed leaves nothing to read. Resetting
  // output_pos gives the output room again, so a full output buffer can't be what holds the next
  // calls up.
  io.input_size = io.input_pos;
  io.output_pos = 0;
  EXPECT_EQ(xz_decode_stream(state, &io), xz_status::xz_more);
  // The test changes nothing in io between this call and the one before, so the different answer
  // has to come from what the state remembers about the earlier idle call.
  EXPECT_EQ(xz_decode_stream(state, &io), xz_status::xz_stalled);
  xz_state_destroy(state);
}

}  // namespace
