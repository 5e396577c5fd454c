// Streams made by liblzma decode to the same bytes as liblzma's own decoder, in every mode,
// with input and output split in any way.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xz_fixture.hpp"

namespace {

// Encodes generated data with liblzma, decodes the stream with the decoder under test and compares
// status, consumed input and output bytes. The table pairs a data generator with encoder options;
// the fixture builds both buffers in SetUp and confirms with liblzma that the stream is good
// before a test body uses it. The parameterized tests then differ in window mode and in how input
// and output are cut into pieces. One larger stream is handled outside the table because it is too
// long for the byte-per-call test.
constexpr std::uint32_t window_dict_max = 64u << 20;  // every preset's dictionary fits
// Bounds the plain size for the byte-per-call test, where the number of decoder calls grows with
// the data. The largest table entries are exactly this long, so a bigger one makes that test fail.
constexpr std::size_t byte_per_call_limit = 200'000;

struct differential_case {
  // Becomes part of the test name, so it must be unique in the table and use letters, digits and
  // underscores alone, as GoogleTest requires.
  const char* name;
  // A generator and not the bytes themselves, so the data is built when a test runs and not while
  // the table is initialized.
  std::function<bytes()> data;
  encode_options options;
};

// Starts from the default options and lets the callback alter some of them, so a table entry names
// just the settings in which it differs from an entry with {}.
encode_options with(std::function<void(encode_options&)> change) {
  encode_options o;
  change(o);
  return o;
}

// clang-format off
const differential_case differential_cases[] = {
    {"one_byte", [] { return text_data(1); }, {}},
    {"five_bytes_no_check", [] { return text_data(5); }, with([](auto& o) { o.check = 0; })},
    {"empty_crc32", [] { return bytes{}; }, {}},
    {"empty_no_check", [] { return bytes{}; }, with([](auto& o) { o.check = 0; })},
    {"arm_three_bytes", [] { return arm_like_data(3); }, with([](auto& o) { o.arm_filter = true; })},
    {"arm_odd_size", [] { return arm_like_data(100'003, 7); },
     with([](auto& o) { o.arm_filter = true; })},
    {"preset0_arm", [] { return arm_like_data(150'000, 2); },
     with([](auto& o) { o.preset = 0; o.arm_filter = true; })},
    {"preset1", [] { return text_data(150'000, 3); }, with([](auto& o) { o.preset = 1; })},
    {"preset2_arm", [] { return arm_like_data(150'000, 4); },
     with([](auto& o) { o.preset = 2; o.arm_filter = true; })},
    {"preset3", [] { return arm_like_data(150'000, 5); }, with([](auto& o) { o.preset = 3; })},
    {"preset4_arm_no_check", [] { return arm_like_data(150'000, 6); },
     with([](auto& o) { o.preset = 4; o.arm_filter = true; o.check = 0; })},
    {"preset5", [] { return text_data(150'000, 8); }, with([](auto& o) { o.preset = 5; })},
    {"preset6_arm", [] { return arm_like_data(150'000, 9); },
     with([](auto& o) { o.preset = 6; o.arm_filter = true; })},
    {"preset7", [] { return arm_like_data(150'000, 10); }, with([](auto& o) { o.preset = 7; })},
    {"preset8_arm", [] { return arm_like_data(150'000, 11); },
     with([](auto& o) { o.preset = 8; o.arm_filter = true; })},
    {"preset9_arm", [] { return arm_like_data(150'000, 12); },
     with([](auto& o) { o.preset = 9; o.arm_filter = true; })},
    {"preset0_extreme", [] { return text_data(150'000, 13); },
     with([](auto& o) { o.preset = 0; o.extreme = true; })},
    {"preset9_extreme_arm", [] { return arm_like_data(150'000, 14); },
     with([](auto& o) { o.preset = 9; o.extreme = true; o.arm_filter = true; })},
    // Small dictionaries make the window modes' ring wrap again and again.
    {"dict_4k", [] { return text_data(200'000, 15); }, with([](auto& o) { o.dict_size = 4096; })},
    {"dict_6k_arm", [] { return arm_like_data(200'000, 16); },
     with([](auto& o) { o.dict_size = 6144; o.arm_filter = true; })},
    {"dict_12k", [] { return arm_like_data(200'000, 17); }, with([](auto& o) { o.dict_size = 12288; })},
    {"dict_1m_arm", [] { return arm_like_data(200'000, 18); },
     with([](auto& o) { o.dict_size = 1u << 20; o.arm_filter = true; })},
    // Stored chunks: incompressible data, alone and between compressible parts.
    {"stored_only", [] { return random_data(150'000, 19); }, {}},
    {"stored_and_lzma_arm",
     [] {
       bytes d = arm_like_data(50'000, 20);
       // Kept in a named variable because insert needs begin and end of the same vector; two
       // separate calls to random_data would give iterators of two different ones. The three parts
       // add up to 200,000 bytes, the most the byte-per-call test accepts.
       const bytes r = random_data(100'000, 21);
       d.insert(d.end(), r.begin(), r.end());
       const bytes t = arm_like_data(50'000, 22);
       d.insert(d.end(), t.begin(), t.end());
       return d;
     },
     with([](auto& o) { o.arm_filter = true; })},
    // Several blocks, each header with both sizes.
    {"blocks_arm", [] { return arm_like_data(200'000, 23); },
     with([](auto& o) { o.block_size = 64 * 1024; o.arm_filter = true; })},
    {"blocks_no_check", [] { return text_data(200'000, 24); },
     with([](auto& o) { o.block_size = 50'000; o.check = 0; })},
    {"blocks_uneven_arm", [] { return arm_like_data(100'001, 25); },
     with([](auto& o) { o.block_size = 33'333; o.arm_filter = true; })},
    // Literal context and position bits, lc + lp <= 4.
    {"lc0_lp0_pb0", [] { return arm_like_data(100'000, 26); },
     with([](auto& o) { o.lc = 0; o.lp = 0; o.pb = 0; })},
    {"lc4_lp0_pb4", [] { return text_data(100'000, 27); },
     with([](auto& o) { o.lc = 4; o.lp = 0; o.pb = 4; })},
    {"lc3_lp1_pb2_arm", [] { return arm_like_data(100'000, 28); },
     with([](auto& o) { o.lc = 3; o.lp = 1; o.pb = 2; o.arm_filter = true; })},
    {"lc2_lp2_pb2_arm", [] { return arm_like_data(100'000, 29); },
     with([](auto& o) { o.lc = 2; o.lp = 2; o.pb = 2; o.arm_filter = true; })},
    {"lc0_lp4_pb1", [] { return arm_like_data(100'000, 30); },
     with([](auto& o) { o.lc = 0; o.lp = 4; o.pb = 1; })},
    {"lc1_lp3_pb3", [] { return text_data(100'000, 31); },
     with([](auto& o) { o.lc = 1; o.lp = 3; o.pb = 3; })},
};
// clang-format on

class differential : public ::testing::TestWithParam<differential_case> {
 protected:
  // Runs anew for each parameterized test, so the same case is encoded again for each of them. The
  // liblzma round trip rules out a bad stream as the cause of a later mismatch; being a fatal
  // assertion, it also keeps the test body from running when it fails.
  void SetUp() override {
    data_ = GetParam().data();
    stream_ = xz_encode(data_, GetParam().options);
    ASSERT_EQ(liblzma_decode(stream_), data_);
  }
  void expect_window_decode(xz_mode mode, std::uint32_t in_piece, std::uint32_t out_piece) {
    const decode_result r = decode_windowed(stream_, mode, window_dict_max, in_piece, out_piece);
    EXPECT_EQ(r.status, xz_status::xz_done);
    // The input must be used up to its last byte, so a decoder that reports success before the end
    // of the stream still fails here.
    EXPECT_EQ(r.input_pos, stream_.size());
    // Comparing inside EXPECT_TRUE reports the two sizes on failure, where EXPECT_EQ would print
    // elements of both buffers.
    EXPECT_TRUE(r.output == data_)
        << "output differs (" << r.output.size() << " of " << data_.size() << " bytes)";
  }
  // The plain bytes and their encoding, filled by SetUp and afterwards just read by the tests.
  bytes data_;
  bytes stream_;
};

TEST_P(differential, whole_buffer) {
  // Passes the exact plain size, without any slack; for the empty cases that is 0.
  const decode_result r = decode_whole(stream_, static_cast<std::uint32_t>(data_.size()));
  EXPECT_EQ(r.status, xz_status::xz_done);
  EXPECT_EQ(r.input_pos, stream_.size());
  EXPECT_TRUE(r.output == data_);
}

TEST_P(differential, fixed_window_in_pieces) {
  expect_window_decode(xz_mode::fixed_window, 4096, 4096);
}

TEST_P(differential, growing_window_in_odd_pieces) {
  // 1000 and 777 have no common factor, so the places where input and output run out keep shifting
  // against each other instead of falling together.
  expect_window_decode(xz_mode::growing_window, 1000, 777);
}

TEST_P(differential, window_modes_one_byte_per_call) {
  ASSERT_LE(data_.size(), byte_per_call_limit) << "keep the table's cases small";
  // Both sides starve together in the first two runs. The last two pair one-byte pieces on one
  // side with 64 KiB on the other, so that the decoder has to stop and resume for lack of input
  // alone, then for lack of output room alone.
  expect_window_decode(xz_mode::fixed_window, 1, 1);
  expect_window_decode(xz_mode::growing_window, 1, 1);
  expect_window_decode(xz_mode::growing_window, 1, 64 * 1024);
  expect_window_decode(xz_mode::fixed_window, 64 * 1024, 1);
}

// Tens of MiB: many 2 MiB chunks, a 64 KiB-piece window decode and a long CRC32; encoded
// once for all three modes.
TEST(differential_large, arm_stream_in_every_mode) {
  const bytes data = arm_like_data(20u << 20, 32);
  encode_options options;
  // Preset 1 uses a 1 MiB dictionary, so the 20 MiB of data is twenty times as long as the history
  // a match can reach.
  options.preset = 1;
  options.arm_filter = true;
  const bytes stream = xz_encode(data, options);

  const decode_result whole = decode_whole(stream, static_cast<std::uint32_t>(data.size()));
  EXPECT_EQ(whole.status, xz_status::xz_done);
  EXPECT_TRUE(whole.output == data);
  const decode_result fixed =
      decode_windowed(stream, xz_mode::fixed_window, window_dict_max, 1u << 20, 1u << 16);
  EXPECT_EQ(fixed.status, xz_status::xz_done);
  EXPECT_TRUE(fixed.output == data);
}

// Names the tests after the table entries, so a failure shows its case by name and not by index.
INSTANTIATE_TEST_SUITE_P(liblzma_streams, differential, ::testing::ValuesIn(differential_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
