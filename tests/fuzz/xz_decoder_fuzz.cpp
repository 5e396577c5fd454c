// libFuzzer target for the image's xz decoder.
//
// Every input (see fuzz_input.hpp) is decoded by liblzma's single-call decoder and, with the
// same output bound, by each way into our decoder: xz_decode_stream in whole_buffer mode,
// xz_unpack_buffer, and the fixed_window and growing_window modes fed in pieces whose sizes
// come from the input. Buffers are allocated at their exact sizes, so AddressSanitizer sees
// any byte read past the input or written past the output bound.
//
// Where liblzma accepts the stream, ours must give the same bytes and stop at the same input
// position, unless the stream uses something this decoder does not take: a check other than
// none or CRC32, a filter chain other than LZMA2 or ARM + LZMA2 (xz_unsupported), or in the
// window modes a dictionary above the maximum (xz_dict_too_big). Which of those applies is
// worked out here from liblzma's index and the block headers, independently of our decoder,
// and ours must report exactly that. Where liblzma refuses the stream, ours may decide either
// way (it takes a few things that liblzma does not, such as a non-zero first range-coder
// byte) but must keep its own promises: no stray write, restored positions in whole_buffer
// mode, a result within bounded calls in the window modes, an empty heap afterwards.

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decompressor/xz_host.hpp"
#include "fuzz_input.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "xz_decoder_fuzz: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// liblzma may allocate its dictionary; a stream that names a larger one is simply refused by
// it and then proves nothing either way.
constexpr std::uint64_t liblzma_memory_limit = 64u << 20;

// Room for the records and, in growing_window mode, for every window that a stream can make it
// take before the bump heap is empty again: the windows grow by at least 4/3 each time, so all
// of them together stay below 3.5 times the largest.
constexpr std::size_t heap_size =
    decompressor_heap_size + 4 * static_cast<std::size_t>(fuzz_input::dictionary_size_of(
                                     fuzz_input::dictionary_byte_count - 1));

std::uint8_t* fuzz_heap() {
  static std::uint8_t* heap = new std::uint8_t[heap_size];
  return heap;
}

// Stale heap contents must not matter; a varying fill of the records' part makes a field that
// is read before it is written show up as a difference.
void attach_heap(std::uint8_t fill) {
  std::memset(fuzz_heap(), fill, decompressor_heap_size);
  xz_host_heap_attach(fuzz_heap(), heap_size);
}

std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void repair_header_crcs(std::uint8_t* stream, std::size_t size) {
  if (size >= 12) store_le32(stream + 8, lzma_crc32(stream + 6, 2, 0));
  if (size > 12 && stream[12] != 0) {
    const std::size_t header = (stream[12] + 1u) * 4u;
    if (12 + header <= size) {
      store_le32(stream + 12 + header - 4, lzma_crc32(stream + 12, header - 4, 0));
    }
  }
}

void put_vli(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void pad_to_4(std::vector<std::uint8_t>& out, std::size_t from) {
  while ((out.size() - from) % 4 != 0) out.push_back(0);
}

// Raw LZMA2 data wrapped into a stream of one block without a check. liblzma's raw decoder
// finds where the data end and what they decode to, so the index fits wherever it can: the
// container then lets the data through, and a difference between the decoders comes from the
// data.
std::vector<std::uint8_t> wrap_lzma2(const std::uint8_t* raw, std::size_t size,
                                     const fuzz_input::parameters& p) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = fuzz_input::dictionary_size_of(p.dictionary_byte);
  lzma_filter filters[3];
  int n = 0;
  if (p.wrap_with_arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[p.output_bound]);
  std::size_t data_size = size;
  std::size_t out_pos = 0;
  std::uint64_t uncompressed = 0;
  std::size_t in_pos = 0;
  if (lzma_raw_buffer_decode(filters, nullptr, raw, &in_pos, size, out.get(), &out_pos,
                             p.output_bound) == LZMA_OK) {
    data_size = in_pos;
    uncompressed = out_pos;
  }

  std::vector<std::uint8_t> s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, LZMA_CHECK_NONE};
  put_le32(s, lzma_crc32(s.data() + 6, 2, 0));
  const std::size_t header = s.size();
  s.push_back(0);  // header size, below
  s.push_back(p.wrap_with_arm ? 1 : 0);
  if (p.wrap_with_arm) s.insert(s.end(), {LZMA_FILTER_ARM, 0});
  s.insert(s.end(), {0x21, 1, p.dictionary_byte});
  while ((s.size() - header + 4) % 4 != 0) s.push_back(0);
  const std::size_t header_size = s.size() - header + 4;
  s[header] = static_cast<std::uint8_t>(header_size / 4 - 1);
  put_le32(s, lzma_crc32(s.data() + header, header_size - 4, 0));
  s.insert(s.end(), raw, raw + data_size);
  pad_to_4(s, header);

  const std::size_t index = s.size();
  s.push_back(0);
  put_vli(s, 1);
  put_vli(s, header_size + data_size);
  put_vli(s, uncompressed);
  pad_to_4(s, index);
  const auto index_size = static_cast<std::uint32_t>(s.size() - index);
  put_le32(s, lzma_crc32(s.data() + index, index_size, 0));

  const std::size_t footer = s.size();
  put_le32(s, 0);
  put_le32(s, index_size / 4);  // the stored backward size: the index with its CRC32, / 4, - 1
  s.insert(s.end(), {0x00, LZMA_CHECK_NONE, 'Y', 'Z'});
  store_le32(s.data() + footer, lzma_crc32(s.data() + footer + 4, 6, 0));
  return s;
}

struct reference_result {
  bool accepted;
  std::vector<std::uint8_t> output;
  std::size_t stream_end;  // input position just after the footer
};

reference_result decode_with_liblzma(const std::uint8_t* stream, std::size_t size,
                                     std::uint32_t bound) {
  reference_result r{};
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  std::uint64_t memory_limit = liblzma_memory_limit;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  const lzma_ret ret = lzma_stream_buffer_decode(&memory_limit, 0, nullptr, stream, &in_pos, size,
                                                 out.get(), &out_pos, bound);
  r.accepted = ret == LZMA_OK;
  if (r.accepted) {
    r.output.assign(out.get(), out.get() + out_pos);
    r.stream_end = in_pos;
  }
  return r;
}

bool read_vli(const std::uint8_t* p, std::size_t end, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 63; shift += 7) {
    if (pos >= end) return false;
    const std::uint8_t b = p[pos++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// What a well-formed stream (one that liblzma decoded) may make our decoder say instead of
// xz_done, per mode. The first block that this decoder cannot take decides.
struct expected_refusal {
  xz_status whole_buffer = xz_status::xz_done;
  xz_status window = xz_status::xz_done;
};

// One block header of a well-formed stream: the first refusal it brings, if any.
xz_status block_refusal(const std::uint8_t* stream, std::size_t offset, bool window_mode,
                        std::uint32_t dictionary_max) {
  const std::size_t end = offset + (stream[offset] + 1u) * 4u - 4u;
  const std::uint8_t flags = stream[offset + 1];
  std::size_t pos = offset + 2;
  std::uint64_t ignored;
  if ((flags & 0x40) != 0) read_vli(stream, end, pos, ignored);
  if ((flags & 0x80) != 0) read_vli(stream, end, pos, ignored);
  const unsigned filter_count = (flags & 3u) + 1u;
  std::uint64_t ids[4];
  std::uint64_t property_sizes[4];
  std::size_t properties[4];
  for (unsigned i = 0; i < filter_count; ++i) {
    read_vli(stream, end, pos, ids[i]);
    read_vli(stream, end, pos, property_sizes[i]);
    properties[i] = pos;
    pos += property_sizes[i];
  }
  const bool lzma2_last = ids[filter_count - 1] == 0x21 && property_sizes[filter_count - 1] == 1;
  const bool chain_ok = (filter_count == 1 && lzma2_last) ||
                        (filter_count == 2 && ids[0] == 7 && property_sizes[0] == 0 && lzma2_last);
  if (!chain_ok) return xz_status::xz_unsupported;
  const std::uint8_t dictionary_byte = stream[properties[filter_count - 1]];
  if (dictionary_byte > 39) return xz_status::xz_unsupported;
  if (window_mode && fuzz_input::dictionary_size_of(dictionary_byte) > dictionary_max) {
    return xz_status::xz_dict_too_big;
  }
  return xz_status::xz_done;
}

expected_refusal expected_for(const std::uint8_t* stream, std::size_t stream_end,
                              std::uint32_t dictionary_max) {
  expected_refusal e;
  const std::uint8_t check = stream[7];
  if (check != LZMA_CHECK_NONE && check != LZMA_CHECK_CRC32) {
    e.whole_buffer = e.window = xz_status::xz_unsupported;
    return e;
  }
  lzma_stream_flags footer;
  require(
      lzma_stream_footer_decode(&footer, stream + stream_end - LZMA_STREAM_HEADER_SIZE) == LZMA_OK,
      "liblzma accepted a stream whose footer it cannot read");
  const std::size_t index_end = stream_end - LZMA_STREAM_HEADER_SIZE;
  std::size_t index_pos = index_end - footer.backward_size;
  lzma_index* index = nullptr;
  std::uint64_t memory_limit = UINT64_MAX;
  require(lzma_index_buffer_decode(&index, &memory_limit, nullptr, stream, &index_pos, index_end) ==
              LZMA_OK,
          "liblzma accepted a stream whose index it cannot read");
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    const auto offset = static_cast<std::size_t>(iter.block.compressed_stream_offset);
    if (e.whole_buffer == xz_status::xz_done) {
      e.whole_buffer = block_refusal(stream, offset, false, dictionary_max);
    }
    if (e.window == xz_status::xz_done)
      e.window = block_refusal(stream, offset, true, dictionary_max);
  }
  lzma_index_end(index, nullptr);
  return e;
}

struct our_result {
  xz_status status;
  std::vector<std::uint8_t> output;
  std::size_t consumed;
};

our_result decode_whole_buffer(const std::uint8_t* stream, std::size_t size, std::uint32_t bound) {
  xz_state* state = xz_state_create(xz_mode::whole_buffer, 0);
  require(state != nullptr, "whole_buffer state does not fit in the decompressor heap");
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  our_result r{};
  for (int call = 0; call < 2; ++call) {
    xz_io io{stream, 0, static_cast<std::uint32_t>(size), out.get(), 0, bound};
    const xz_status status = xz_decode_stream(state, &io);
    require(io.input == stream && io.output == out.get() && io.input_size == size &&
                io.output_size == bound,
            "whole_buffer decode changed the io record's buffers");
    require(io.input_pos <= io.input_size && io.output_pos <= io.output_size,
            "whole_buffer decode left a position past its size");
    if (status != xz_status::xz_done) {
      require(io.input_pos == 0 && io.output_pos == 0,
              "failed whole_buffer decode did not restore the positions");
    }
    std::vector<std::uint8_t> output(out.get(), out.get() + io.output_pos);
    if (call == 0) {
      r = {status, std::move(output), io.input_pos};
    } else {
      // Each whole_buffer call starts afresh, so a second call on the same state must agree.
      require(status == r.status && io.input_pos == r.consumed && output == r.output,
              "a second whole_buffer call on the same state decoded differently");
    }
  }
  xz_state_destroy(state);
  require(heap_live_blocks == 0, "xz_state_destroy left blocks on the heap");
  return r;
}

struct unpack_result {
  std::int32_t value;
  int callbacks;
  const char* message;
};
unpack_result* current_unpack;
void note_message(const char* message) {
  ++current_unpack->callbacks;
  current_unpack->message = message;
}

// xz_unpack_buffer takes the output size as the exact size the stream must produce.
void check_unpack_buffer(const std::uint8_t* stream, std::size_t size, std::uint32_t bound,
                         const reference_result& reference, xz_status expected) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  unpack_result r{0, 0, nullptr};
  current_unpack = &r;
  r.value =
      xz_unpack_buffer(stream, static_cast<std::uint32_t>(size), out.get(), bound, note_message);
  current_unpack = nullptr;
  require(heap_live_blocks == 0, "xz_unpack_buffer left blocks on the heap");
  require(r.value == 0 || r.value == -1, "xz_unpack_buffer returned neither 0 nor -1");
  require(r.callbacks == (r.value == 0 ? 0 : 1),
          "xz_unpack_buffer did not report exactly one message on failure and none on success");
  if (!reference.accepted) return;
  if (expected != xz_status::xz_done) {
    require(r.value == -1 && std::strcmp(r.message, xz_status_message(expected)) == 0,
            "xz_unpack_buffer did not refuse an unsupported stream with the unsupported message");
  } else if (reference.output.size() == bound) {
    require(r.value == 0, "xz_unpack_buffer refused a stream that fills its output exactly");
    require(bound == 0 || std::memcmp(out.get(), reference.output.data(), bound) == 0,
            "xz_unpack_buffer decoded other bytes than liblzma");
  } else {
    require(r.value == -1 && std::strcmp(r.message, "XZ-compressed data is corrupt") == 0,
            "xz_unpack_buffer accepted a stream shorter than its output size");
  }
}

// Piece sizes for the window modes: mostly tiny, so that headers, integers, check fields and
// the branch filter's held bytes are split everywhere, now and then large.
class piece_sizes {
 public:
  explicit piece_sizes(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::uint32_t next() {
    const std::uint32_t r = step();
    const std::uint32_t kind = r & 7;
    if (kind < 4) return 1 + (r >> 3) % 8;
    if (kind < 7) return 1 + (r >> 3) % 512;
    return 1 + (r >> 3) % 65536;
  }
  std::uint32_t canary_length() { return step() % 4; }

 private:
  std::uint32_t step() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t state_;
};

constexpr std::uint8_t canary = 0xA5;

our_result decode_in_pieces(xz_mode mode, const std::uint8_t* stream, std::size_t size,
                            std::uint32_t bound, const fuzz_input::parameters& p) {
  xz_state* state = xz_state_create(mode, p.dictionary_max);
  require(state != nullptr, "window-mode state does not fit in the fuzz heap");
  piece_sizes pieces(p.piece_seed);
  our_result r{xz_status::xz_more, {}, 0};
  // Every call either moves a position or is followed by at most one more idle call, which
  // must end the decode with xz_stalled.
  const std::uint64_t call_limit = 2 * (static_cast<std::uint64_t>(size) + bound) + 4;
  for (std::uint64_t calls = 0;; ++calls) {
    require(calls < call_limit, "window-mode decode neither progresses nor stalls");
    const std::size_t in_end = std::min<std::size_t>(r.consumed + pieces.next(), size);
    const std::size_t in_length = in_end - r.consumed;
    std::unique_ptr<std::uint8_t[]> in = exact_copy(stream + r.consumed, in_length);
    const std::uint32_t room =
        std::min<std::uint32_t>(pieces.next(), bound - static_cast<std::uint32_t>(r.output.size()));
    const std::uint32_t lead = pieces.canary_length();
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[lead + room]);
    std::memset(out.get(), canary, lead);

    xz_io io{in.get(), 0, static_cast<std::uint32_t>(in_length), out.get(), lead, lead + room};
    const xz_status status = xz_decode_stream(state, &io);
    require(io.input == in.get() && io.output == out.get() && io.input_size == in_length &&
                io.output_size == lead + room,
            "window-mode decode changed the io record's buffers");
    require(
        io.input_pos <= io.input_size && io.output_pos >= lead && io.output_pos <= io.output_size,
        "window-mode decode left a position outside its buffer");
    for (std::uint32_t i = 0; i < lead; ++i) {
      require(out[i] == canary, "window-mode decode wrote before output_pos");
    }
    r.consumed += io.input_pos;
    r.output.insert(r.output.end(), out.get() + lead, out.get() + io.output_pos);
    r.status = status;
    if (status != xz_status::xz_more) break;
  }
  xz_state_destroy(state);
  require(heap_live_blocks == 0, "xz_state_destroy left blocks on the heap");
  return r;
}

void compare(const our_result& ours, const reference_result& reference, xz_status expected,
             const char* entry) {
  if (!reference.accepted) return;
  char what[160];
  if (expected != xz_status::xz_done) {
    std::snprintf(what, sizeof what, "%s: expected refusal %u, got %u", entry,
                  static_cast<unsigned>(expected), static_cast<unsigned>(ours.status));
    require(ours.status == expected, what);
    return;
  }
  std::snprintf(what, sizeof what, "%s: liblzma decoded the stream, ours gave %u", entry,
                static_cast<unsigned>(ours.status));
  require(ours.status == xz_status::xz_done, what);
  std::snprintf(what, sizeof what, "%s: output differs from liblzma's (%zu bytes, liblzma %zu)",
                entry, ours.output.size(), reference.output.size());
  require(ours.output == reference.output, what);
  std::snprintf(what, sizeof what, "%s: stopped at input %zu, liblzma at %zu", entry, ours.consumed,
                reference.stream_end);
  require(ours.consumed == reference.stream_end, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < fuzz_input::header_size) return -1;
  const fuzz_input::parameters p = fuzz_input::parse(data);
  std::size_t stream_size = size - fuzz_input::header_size;
  if (stream_size > 0xFFFFFFFFu / 2) return -1;
  std::unique_ptr<std::uint8_t[]> stream;
  if (p.wrap_lzma2) {
    const std::vector<std::uint8_t> wrapped =
        wrap_lzma2(data + fuzz_input::header_size, stream_size, p);
    stream_size = wrapped.size();
    stream = exact_copy(wrapped.data(), stream_size);
  } else {
    stream = exact_copy(data + fuzz_input::header_size, stream_size);
    if (p.repair_crcs) repair_header_crcs(stream.get(), stream_size);
  }

  // Replaying one input with XZ_FUZZ_DUMP=FILE writes the stream that the decoders get, for
  // xz-check or xz.
  if (const char* dump = std::getenv("XZ_FUZZ_DUMP")) {
    if (std::FILE* f = std::fopen(dump, "wb")) {
      std::fwrite(stream.get(), 1, stream_size, f);
      std::fclose(f);
    }
  }

  const reference_result reference = decode_with_liblzma(stream.get(), stream_size, p.output_bound);
  expected_refusal expected;
  if (reference.accepted)
    expected = expected_for(stream.get(), reference.stream_end, p.dictionary_max);

  const auto fill = static_cast<std::uint8_t>(p.piece_seed);
  crc32_build_table();
  attach_heap(fill);
  compare(decode_whole_buffer(stream.get(), stream_size, p.output_bound), reference,
          expected.whole_buffer, "whole_buffer");
  attach_heap(fill);
  check_unpack_buffer(stream.get(), stream_size, p.output_bound, reference, expected.whole_buffer);
  attach_heap(fill);
  compare(decode_in_pieces(xz_mode::fixed_window, stream.get(), stream_size, p.output_bound, p),
          reference, expected.window, "fixed_window");
  attach_heap(fill);
  compare(decode_in_pieces(xz_mode::growing_window, stream.get(), stream_size, p.output_bound, p),
          reference, expected.window, "growing_window");
  return 0;
}
