/*
 * Makes test data, wraps it into xz streams and runs the decoder over them. Streams come either
 * from liblzma, through a filter chain and one encoding loop, or from byte builders that join
 * header, blocks, index and footer, where single fields can be given false values. The liblzma
 * CRC32 serves as the reference for the hand-made fields. Both decode runners first set up a
 * guarded heap, then build the CRC table, create the state, decode and destroy the state, and the
 * heap's destructor checks that no block is left.
 */
#include "xz_fixture.hpp"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// xz_status. The names are indexed by the numeric status and must follow the order of its values.
void PrintTo(xz_status status, std::ostream* os) {
  static constexpr const char* names[] = {
      "xz_more",        "xz_done",         "xz_unknown_check_type",
      "xz_no_memory",   "xz_dict_too_big", "xz_bad_magic",
      "xz_unsupported", "xz_corrupt",      "xz_stalled"};
  const auto value = static_cast<std::uint32_t>(status);
  // The bound is the number of names above and has to grow with them; a status beyond it is
  // printed as a number.
  if (value < 9)
    *os << names[value];
  else
    *os << "xz_status(" << value << ")";
}

namespace {

// A xorshift generator: the same seed gives the same data on every run, so failures can be
// repeated. The added constant keeps seed 0 from giving state 0, which xorshift never leaves.
struct prng {
  std::uint32_t state;
  explicit prng(std::uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // The bound n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

void put_word(bytes& out, std::uint32_t w) { put_le32(out, w); }

}  // namespace

// Each round draws an item by weight: 18% calls, 57% common words, 10% branches, 7% random words
// and 8% text. Text is not padded, so a 7-byte string moves the words after it off 4-byte
// alignment.
bytes arm_like_data(std::size_t size, std::uint32_t seed) {
  prng r(seed);
  static constexpr std::uint32_t common[] = {
      0xE1A00000, 0xE92D4010, 0xE8BD8010, 0xE12FFF1E, 0xE3A00000, 0xE3A00001, 0xE1A0C00D,
      0xE92DD800, 0xE24CB004, 0xE3500000, 0x0A000000, 0x1A000000, 0xE5900000, 0xE5801000,
      0xE2800001, 0xE2411001, 0xE1500001, 0xE0800001, 0xE3C00003, 0xE1A00420, 0xE59F3000};
  bytes out;
  out.reserve(size + 64);
  while (out.size() < size) {
    const std::uint32_t kind = r.below(100);
    if (kind < 18) {
      // BL to a target near the current position.
      const std::uint32_t target =
          static_cast<std::uint32_t>(out.size()) + (r.below(1 << 18)) - (1 << 17);
      // Near the start the target can wrap below zero, which unsigned arithmetic permits; the mask
      // keeps 24 bits, so the top byte stays 0xEB.
      put_word(out, 0xEB000000 | ((target >> 2) & 0x00FFFFFF));
    } else if (kind < 75) {
      std::uint32_t w = common[r.below(sizeof(common) / sizeof(common[0]))];
      // One word in four gets random bits 12 to 15 and 0 to 7. They are only ORed in, so bits
      // already set stay set.
      if (r.below(4) == 0) w |= r.below(16) << 12 | r.below(256);
      put_word(out, w);
    } else if (kind < 85) {
      put_word(out, 0xEA000000 | r.below(1 << 12));  // plain branches stay untouched
    } else if (kind < 92) {
      put_word(out, r.next());  // literal pool
    } else {
      static constexpr const char* words[] = {"kernel ", "panic: ", "memory ", "device ", "init\n",
                                              "irq ",    "cpu ",    "cache ",  "\0\0\0\0"};
      const char* w = words[r.below(sizeof(words) / sizeof(words[0]))];
      // The zero string has a strlen of 0, so the minimum of 4 is what copies its four zero bytes;
      // the other strings have at least four characters.
      out.insert(out.end(), w, w + std::max<std::size_t>(std::strlen(w), 4));
    }
  }
  // The last item may run past the requested size and is cut, even within a word.
  out.resize(size);
  return out;
}

bytes random_data(std::size_t size, std::uint32_t seed) {
  prng r(seed);
  bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(r.next() >> 24);
  return out;
}

bytes text_data(std::size_t size, std::uint32_t seed) {
  prng r(seed);
  static constexpr const char* words[] = {"the ",    "boot ",   "image ",   "decodes ",
                                          "a ",      "kernel ", "stream ",  "of ",
                                          "chunks ", "and ",    "blocks. ", "\n"};
  bytes out;
  while (out.size() < size) {
    const char* w = words[r.below(sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

namespace {

// After make_filters, filters points into lzma of the same object, so a filled chain must not be
// copied or moved and must outlive the encoder's setup.
struct filter_chain {
  lzma_options_lzma lzma{};
  lzma_filter filters[3]{};
};

void make_filters(filter_chain& chain, bool arm, std::uint32_t preset, bool extreme,
                  std::optional<std::uint32_t> dict_size, std::optional<std::uint32_t> lc,
                  std::optional<std::uint32_t> lp, std::optional<std::uint32_t> pb) {
  // Returns true on failure. The preset fills in every option, so the overrides below have to come
  // after it.
  if (lzma_lzma_preset(&chain.lzma, preset | (extreme ? LZMA_PRESET_EXTREME : 0))) {
    ADD_FAILURE() << "bad preset " << preset;
  }
  if (dict_size) chain.lzma.dict_size = *dict_size;
  if (lc) chain.lzma.lc = *lc;
  if (lp) chain.lzma.lp = *lp;
  if (pb) chain.lzma.pb = *pb;
  int i = 0;
  // LZMA2 must be the last filter and LZMA_VLI_UNKNOWN ends the list, so the three entries are
  // just enough with the ARM filter on.
  if (arm) chain.filters[i++] = {LZMA_FILTER_ARM, nullptr};
  chain.filters[i++] = {LZMA_FILTER_LZMA2, &chain.lzma};
  chain.filters[i] = {LZMA_VLI_UNKNOWN, nullptr};
}

// Drives an encoder that is already set up and frees it. All input is offered at once, hence
// LZMA_FINISH from the first call. Should the output room run out, the loop ends with an error
// code and the check after it fails.
bytes run_stream(lzma_stream& strm, const bytes& data) {
  bytes out(lzma_stream_buffer_bound(data.size()) + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret;
  do {
    ret = lzma_code(&strm, LZMA_FINISH);
  } while (ret == LZMA_OK);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

}  // namespace

bytes xz_encode(const bytes& data, const encode_options& o) {
  filter_chain chain;
  make_filters(chain, o.arm_filter, o.preset, o.extreme, o.dict_size, o.lc, o.lp, o.pb);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (o.block_size == 0) {
    EXPECT_EQ(lzma_stream_encoder(&strm, chain.filters, static_cast<lzma_check>(o.check)), LZMA_OK);
  } else {
    // Zeroed because flags must be 0, and a timeout of 0 lets lzma_code block instead of returning
    // early.
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = o.block_size;
    mt.filters = chain.filters;
    mt.check = static_cast<lzma_check>(o.check);
    EXPECT_EQ(lzma_stream_encoder_mt(&strm, &mt), LZMA_OK);
  }
  return run_stream(strm, data);
}

bytes lzma2_encode_raw(const bytes& data, std::uint32_t preset, bool arm_filter,
                       std::optional<std::uint32_t> dict_size) {
  filter_chain chain;
  make_filters(chain, arm_filter, preset, false, dict_size, std::nullopt, std::nullopt,
               std::nullopt);
  bytes out(lzma_stream_buffer_bound(data.size()) + 4096);
  std::size_t out_pos = 0;
  // A raw encode stores no filter settings, so the decoding side must know the dictionary size and
  // the ARM filter by other means.
  EXPECT_EQ(lzma_raw_buffer_encode(chain.filters, nullptr, data.data(), data.size(), out.data(),
                                   &out_pos, out.size()),
            LZMA_OK);
  out.resize(out_pos);
  return out;
}

bytes liblzma_decode(const bytes& stream) {
  lzma_stream strm = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the memory limit. Without the flag for concatenated streams, decoding stops
  // after the first stream and leaves later bytes unread.
  EXPECT_EQ(lzma_stream_decoder(&strm, UINT64_MAX, 0), LZMA_OK);
  bytes out;
  std::uint8_t buffer[1 << 16];
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  lzma_ret ret;
  do {
    strm.next_out = buffer;
    strm.avail_out = sizeof(buffer);
    ret = lzma_code(&strm, LZMA_FINISH);
    out.insert(out.end(), buffer, buffer + (sizeof(buffer) - strm.avail_out));
  } while (ret == LZMA_OK);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  lzma_end(&strm);
  return out;
}

void put_le32(bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02. From 2^63 on this writes ten bytes, one more than the format allows, which is useful for
// corrupt input.
void put_multibyte(bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t reference_crc32(const std::uint8_t* data, std::size_t size) {
  return lzma_crc32(data, size, 0);
}
std::uint32_t reference_crc32_from(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  return lzma_crc32(data, size, crc);
}
std::uint32_t reference_crc32(const bytes& data) {
  return reference_crc32(data.data(), data.size());
}

bytes stream_header(std::uint8_t check, std::uint8_t flags_byte6) {
  bytes out = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, flags_byte6, check};
  // The CRC32 covers only the two flag bytes, not the six magic bytes before them.
  put_le32(out, reference_crc32(out.data() + 6, 2));
  return out;
}

bytes lzma2_filter_flags(std::uint8_t dictionary_byte) { return {0x21, 0x01, dictionary_byte}; }
// The ARM filter comes first with a property size of 0, so it has no start offset; LZMA2 follows
// with its one property byte.
bytes arm_lzma2_filter_flags(std::uint8_t dictionary_byte) {
  return {0x07, 0x00, 0x21, 0x01, dictionary_byte};
}

bytes block_header_raw(std::uint8_t flags, const bytes& fields, std::size_t extra_padding) {
  bytes body = {0, flags};
  body.insert(body.end(), fields.begin(), fields.end());
  while (body.size() % 4 != 0) body.push_back(0);
  body.insert(body.end(), 4 * extra_padding, 0);
  // The size byte counts the CRC32 that is appended next, and must be set before the CRC is
  // computed over it. Three bytes of fields make 5, padded to 8, plus 4 is 12, stored as 12 / 4 -
  // 1 = 2.
  body[0] = static_cast<std::uint8_t>((body.size() + 4) / 4 - 1);
  put_le32(body, reference_crc32(body));
  return body;
}

bytes block_header(const bytes& filter_flags, std::optional<std::uint64_t> compressed,
                   std::optional<std::uint64_t> uncompressed, std::size_t extra_padding,
                   std::uint8_t extra_flags) {
  // The count is inferred from the first byte: 0x21 means LZMA2 alone, while anything else, empty
  // flags included, is declared as two filters.
  const std::uint8_t filter_count = filter_flags.size() > 0 && filter_flags[0] == 0x21 ? 1 : 2;
  bytes body = {0, static_cast<std::uint8_t>((filter_count - 1) | (compressed ? 0x40 : 0) |
                                             (uncompressed ? 0x80 : 0) | extra_flags)};
  if (compressed) put_multibyte(body, *compressed);
  if (uncompressed) put_multibyte(body, *uncompressed);
  body.insert(body.end(), filter_flags.begin(), filter_flags.end());
  while (body.size() % 4 != 0) body.push_back(0);
  body.insert(body.end(), 4 * extra_padding, 0);
  body[0] = static_cast<std::uint8_t>((body.size() + 4) / 4 - 1);
  put_le32(body, reference_crc32(body));
  return body;
}

void fix_block_header_crc(bytes& stream, std::size_t offset) {
  // Relies on the stored size byte, so a test that changes that byte moves the place where the CRC
  // is written.
  const std::size_t size = (stream[offset] + 1u) * 4;
  const std::uint32_t crc = reference_crc32(stream.data() + offset, size - 4);
  for (int i = 0; i < 4; ++i)
    stream[offset + size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

bytes index_field(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& records) {
  bytes out = {0x00};
  put_multibyte(out, records.size());
  for (const auto& [unpadded, uncompressed] : records) {
    put_multibyte(out, unpadded);
    put_multibyte(out, uncompressed);
  }
  while (out.size() % 4 != 0) out.push_back(0);
  put_le32(out, reference_crc32(out));
  return out;
}

// The CRC32 stands before the fields it covers, so these are built apart first. The backward size
// is taken as stored, in units of four bytes less one.
bytes stream_footer(std::uint32_t backward_size, std::uint8_t check) {
  bytes fields;
  put_le32(fields, backward_size);
  fields.push_back(0);
  fields.push_back(check);
  bytes out;
  put_le32(out, reference_crc32(fields));
  out.insert(out.end(), fields.begin(), fields.end());
  out.push_back(0x59);
  out.push_back(0x5A);
  return out;
}

namespace {
// A declared size wins and is written even when sizes_in_header is false; otherwise the true size
// is used if that flag is set, or the field is left out.
bytes header_of(const hand_block& b) {
  const auto compressed = b.declared_compressed ? b.declared_compressed
                          : b.sizes_in_header   ? std::optional<std::uint64_t>(b.lzma2.size())
                                                : std::nullopt;
  const auto uncompressed = b.declared_uncompressed ? b.declared_uncompressed
                            : b.sizes_in_header     ? std::optional<std::uint64_t>(b.plain.size())
                                                    : std::nullopt;
  return block_header(b.filter_flags, compressed, uncompressed, b.extra_padding);
}
}  // namespace

bytes hand_stream(const std::vector<hand_block>& blocks, std::uint8_t check) {
  bytes out = stream_header(check);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
  for (const hand_block& b : blocks) {
    const bytes header = header_of(b);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), b.lzma2.begin(), b.lzma2.end());
    while ((out.size() % 4) != 0) out.push_back(0);
    if (check == 1) put_le32(out, reference_crc32(b.plain));
    // The unpadded size leaves out the zero bytes after the data: a 12-byte header, 5 data bytes
    // and a CRC32 give 21, though the block takes 24. The index records true sizes even where the
    // header declares others.
    records.emplace_back(header.size() + b.lzma2.size() + (check == 1 ? 4 : 0), b.plain.size());
  }
  const bytes index = index_field(records);
  out.insert(out.end(), index.begin(), index.end());
  const bytes footer = stream_footer(static_cast<std::uint32_t>(index.size() / 4 - 1), check);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

stream_layout hand_stream_layout(const hand_block& b, std::uint8_t check) {
  stream_layout l{};
  l.block_header = 12;
  l.block_data = l.block_header + header_of(b).size();
  l.block_padding = l.block_data + b.lzma2.size();
  // Rounds up to a multiple of four: data ending at 29 puts the check at 32, and data ending at 32
  // needs no padding.
  l.block_check = (l.block_padding + 3) & ~std::size_t{3};
  l.index = l.block_check + (check == 1 ? 4 : 0);
  // Built only for its length; the footer and the index CRC are then located backwards from the
  // end.
  const bytes stream = hand_stream({b}, check);
  l.end = stream.size();
  l.footer = l.end - 12;
  l.index_crc = l.footer - 4;
  return l;
}

// Mapped, not allocated, so that window-sized heaps cost nothing until touched; the heap ends
// at an inaccessible page, so that a write beyond its end faults.
test_heap::test_heap(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Whole pages for the heap plus one guard page: with 4096-byte pages, a size of 100 maps 8192
  // bytes.
  mapped_size_ = (size + page - 1) / page * page + page;
  void* m = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<std::uint8_t*>(m);
  mprotect(mapping_ + mapped_size_ - page, page, PROT_NONE);
  // The heap ends right at the guard page, so its start is page-aligned only if the size is a
  // multiple of the page; a multiple of 8 keeps it 8-byte aligned.
  memory_ = mapping_ + mapped_size_ - page - size;
  xz_host_heap_attach(memory_, size_);
}
test_heap::~test_heap() {
  EXPECT_EQ(heap_live_blocks, 0) << "a decode left blocks on the heap";
  munmap(mapping_, mapped_size_);
}

namespace {
// The decoder's input must not be null, which an empty vector's data() may be.
const std::uint8_t* input_of(const bytes& stream) {
  // Static, so that the returned address stays valid after the call.
  static const std::uint8_t nothing = 0;
  return stream.empty() ? &nothing : stream.data();
}
}  // namespace

decode_result decode_whole(const bytes& stream, std::uint32_t output_size) {
  // Declared first and so destroyed last, after the state has been given back.
  test_heap heap;
  crc32_build_table();
  xz_state* state = xz_state_create(xz_mode::whole_buffer, 0);
  EXPECT_NE(state, nullptr);
  // Exactly output_size bytes, so that any write beyond the room is an ASan report.
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[output_size]);
  xz_io io{input_of(stream), 0, static_cast<std::uint32_t>(stream.size()),
           output.get(),     0, output_size};
  decode_result r{};
  r.status = xz_decode_stream(state, &io);
  r.calls = 1;
  xz_state_destroy(state);
  r.input_pos = io.input_pos;
  r.output_pos = io.output_pos;
  // On success the data are output[0 .. output_pos); on failure keep what was written so far
  // is not defined, so keep the whole room for inspection.
  r.output.assign(output.get(),
                  output.get() + (r.status == xz_status::xz_done ? io.output_pos : 0));
  return r;
}

decode_result decode_windowed(const bytes& stream, xz_mode mode, std::uint32_t dict_max,
                              std::uint32_t in_piece, std::uint32_t out_piece) {
  // Room for two dictionaries of the largest size and 64 KiB for everything else.
  test_heap heap((1u << 16) + 2 * static_cast<std::size_t>(dict_max));
  crc32_build_table();
  xz_state* state = xz_state_create(mode, dict_max);
  decode_result r{};
  if (state == nullptr) {
    // A failed creation is reported as a status with zero calls, so tests can check for it like
    // any decode result.
    r.status = xz_status::xz_no_memory;
    return r;
  }
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[out_piece]);
  xz_io io{input_of(stream), 0, 0, piece.get(), 0, out_piece};
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(io.input_pos) + in_piece;
    // The end of the input moves to in_piece bytes past what was consumed, capped at the stream's
    // size. Bytes left unread are offered again, and once the stream is used up the decoder gets
    // nothing new.
    io.input_size = std::max<std::uint32_t>(
        io.input_size, static_cast<std::uint32_t>(std::min(want, stream.size())));
    // The same small buffer is reused for each call, so its content must be appended to the result
    // before the next one.
    io.output_pos = 0;
    r.status = xz_decode_stream(state, &io);
    ++r.calls;
    r.output.insert(r.output.end(), piece.get(), piece.get() + io.output_pos);
    if (r.status != xz_status::xz_more) break;
    // Each call moves a position or is idle, and two idle calls in a row end in xz_stalled.
    if (r.calls > 2 * (stream.size() + r.output.size()) + 8) {
      ADD_FAILURE() << "the decoder neither progresses nor stalls";
      break;
    }
  }
  xz_state_destroy(state);
  r.input_pos = io.input_pos;
  // The total over all calls, since io.output_pos covers only the last piece.
  r.output_pos = static_cast<std::uint32_t>(r.output.size());
  return r;
}
