// make-fuzz-seeds OUTDIR
//
// Writes the fuzzer's seed corpus: small xz streams made with liblzma, each behind the fuzz
// input's parameter header (fuzz_input.hpp). They cover what the decoder takes (LZMA2 alone
// and ARM + LZMA2, CRC32 or no check, one block or several, with and without sizes in the
// block headers, stored chunks, odd lc/lp/pb, an empty stream) and a few things it refuses
// (CRC64, the x86 filter, a dictionary above the window modes' maximum).

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "make-fuzz-seeds: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t random_state = 0x12345678;
std::uint32_t next_random() {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 17;
  random_state ^= random_state << 5;
  return random_state;
}

bytes text_data(std::size_t size) {
  static const char* const words[] = {"boot ",  "image ",  "kernel ", "decoder ", "window ",
                                      "chunk ", "stream ", "\n",      "0x8000 ",  "ARM "};
  bytes out;
  while (out.size() < size) {
    const char* w = words[next_random() % 10];
    while (*w != '\0' && out.size() < size) out.push_back(static_cast<std::uint8_t>(*w++));
  }
  return out;
}

// Words that look like ARM code: a third are branch-with-link instructions (top byte 0xEB)
// with targets nearby, so that the branch filter has something to convert.
bytes arm_code(std::size_t words) {
  bytes out;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t w;
    const std::uint32_t r = next_random();
    if (r % 3 == 0) {
      w = 0xEB000000u | ((static_cast<std::uint32_t>(i) + (r >> 8) % 64) & 0xFFFFFF);
    } else {
      static const std::uint32_t common[] = {0xE1A00000, 0xE92D4010, 0xE8BD8010, 0xE3A00000,
                                             0xE5901000, 0xE12FFF1E, 0xEA000004, 0xE2800001};
      w = common[r % 8];
    }
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  return out;
}

bytes noise_data(std::size_t size) {
  bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(next_random() >> 24);
  return out;
}

lzma_options_lzma lzma_options(std::uint32_t dict_size, std::uint32_t lc = 3, std::uint32_t lp = 0,
                               std::uint32_t pb = 2) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, 6)) die("no preset 6");
  o.dict_size = dict_size;
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  return o;
}

struct chain {
  lzma_options_lzma lzma;
  bool arm;
  lzma_vli extra_filter = LZMA_VLI_UNKNOWN;  // a filter this decoder refuses, before LZMA2
  lzma_check check = LZMA_CHECK_CRC32;
};

std::vector<lzma_filter> filters_of(chain& c) {
  std::vector<lzma_filter> f;
  if (c.arm) f.push_back({LZMA_FILTER_ARM, nullptr});
  if (c.extra_filter != LZMA_VLI_UNKNOWN) f.push_back({c.extra_filter, nullptr});
  f.push_back({LZMA_FILTER_LZMA2, &c.lzma});
  f.push_back({LZMA_VLI_UNKNOWN, nullptr});
  return f;
}

// Single-call encoding: every block header carries both sizes.
bytes encode_buffer(chain c, const bytes& data) {
  std::vector<lzma_filter> f = filters_of(c);
  bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t out_pos = 0;
  if (lzma_stream_buffer_encode(f.data(), c.check, nullptr, data.data(), data.size(), out.data(),
                                &out_pos, out.size()) != LZMA_OK) {
    die("lzma_stream_buffer_encode failed");
  }
  out.resize(out_pos);
  return out;
}

// Stream encoding: block headers without sizes; a full flush after each part starts a new
// block.
bytes encode_stream(chain c, const std::vector<bytes>& parts) {
  std::vector<lzma_filter> f = filters_of(c);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&s, f.data(), c.check) != LZMA_OK) die("lzma_stream_encoder failed");
  bytes out(1 << 20);
  s.next_out = out.data();
  s.avail_out = out.size();
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    const bool last = i == parts.size();
    if (!last) {
      s.next_in = parts[i].data();
      s.avail_in = parts[i].size();
    }
    const lzma_action action = last ? LZMA_FINISH : LZMA_FULL_FLUSH;
    // Both actions end with LZMA_STREAM_END: the flush once the block is closed.
    for (;;) {
      const lzma_ret ret = lzma_code(&s, action);
      if (ret == LZMA_STREAM_END) break;
      if (ret != LZMA_OK) die("lzma_code failed");
    }
  }
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

std::size_t decoded_size(const bytes& stream) {
  std::uint64_t limit = UINT64_MAX;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  bytes out(fuzz_input::max_output_bound);
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                out.data(), &out_pos, out.size()) != LZMA_OK) {
    die("a seed does not decode with liblzma");
  }
  return out_pos;
}

int seed_number = 0;
void write_seed(const std::string& dir, const std::string& name, const bytes& stream,
                std::uint32_t bound, std::uint8_t dictionary_byte, std::uint8_t flags) {
  bytes input(fuzz_input::header_size);
  fuzz_input::write(input.data(), flags, bound, dictionary_byte,
                    static_cast<std::uint32_t>(seed_number * 7919));
  input.insert(input.end(), stream.begin(), stream.end());
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", seed_number++);
  const std::string path = dir + "/" + prefix + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(input.data(), 1, input.size(), f) != input.size() ||
      std::fclose(f) != 0) {
    die("cannot write " + path);
  }
}

// Each stream goes in twice: with its exact output size, and with a larger bound and the CRC
// repair on, so that both the whole-buffer entry's size test and the header checks get mutated.
void add(const std::string& dir, const std::string& name, const bytes& stream,
         std::uint8_t dictionary_byte = 12) {
  const auto size = static_cast<std::uint32_t>(decoded_size(stream));
  write_seed(dir, name, stream, size, dictionary_byte, 0);
  write_seed(dir, name + "-roomy", stream, size + 100, dictionary_byte,
             fuzz_input::flag_repair_crcs);
}

// Raw LZMA2 data, for the inputs that the fuzz target wraps into a stream itself. The
// dictionary byte goes into the wrapping block header.
void add_raw(const std::string& dir, const std::string& name, const bytes& data, bool arm,
             std::uint8_t dictionary_byte) {
  lzma_options_lzma o = lzma_options(fuzz_input::dictionary_size_of(dictionary_byte));
  std::vector<lzma_filter> f;
  if (arm) f.push_back({LZMA_FILTER_ARM, nullptr});
  f.push_back({LZMA_FILTER_LZMA2, &o});
  f.push_back({LZMA_VLI_UNKNOWN, nullptr});
  bytes out(data.size() + data.size() / 2 + 1024);
  std::size_t out_pos = 0;
  if (lzma_raw_buffer_encode(f.data(), nullptr, data.data(), data.size(), out.data(), &out_pos,
                             out.size()) != LZMA_OK) {
    die("lzma_raw_buffer_encode failed");
  }
  out.resize(out_pos);
  const std::uint8_t flags =
      fuzz_input::flag_wrap_lzma2 | (arm ? fuzz_input::flag_wrap_with_arm : 0);
  write_seed(dir, name, out, static_cast<std::uint32_t>(data.size()), dictionary_byte, flags);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: make-fuzz-seeds OUTDIR");
  const std::string dir = argv[1];
  constexpr std::uint32_t small_dict = 64 << 10;

  add(dir, "text-lzma2", encode_stream({lzma_options(small_dict), false}, {text_data(6000)}));
  add(dir, "arm-lzma2", encode_stream({lzma_options(small_dict), true}, {arm_code(1500)}));
  {
    chain c{lzma_options(small_dict), true};
    c.check = LZMA_CHECK_NONE;
    add(dir, "arm-nocheck", encode_stream(c, {arm_code(700)}));
  }
  add(dir, "arm-sizes", encode_buffer({lzma_options(small_dict), true}, arm_code(901)));
  add(dir, "stored", encode_stream({lzma_options(small_dict), false}, {noise_data(3000)}));
  add(dir, "empty", encode_buffer({lzma_options(small_dict), false}, {}));
  add(dir, "blocks",
      encode_stream({lzma_options(small_dict), true},
                    {arm_code(300), text_data(2000), noise_data(100), arm_code(33)}));
  add(dir, "lc0-lp2-pb0-dict4k",
      encode_stream({lzma_options(4096, 0, 2, 0), false}, {text_data(9000)}), 0);
  add(dir, "lc4-lp0-pb4",
      encode_stream({lzma_options(small_dict, 4, 0, 4), true}, {arm_code(1200)}));
  add(dir, "unaligned-arm", encode_buffer({lzma_options(small_dict), true}, text_data(1023)));
  {
    chain c{lzma_options(small_dict), false};
    c.check = LZMA_CHECK_CRC64;
    add(dir, "crc64", encode_stream(c, {text_data(500)}));
  }
  {
    chain c{lzma_options(small_dict), false};
    c.extra_filter = LZMA_FILTER_X86;
    add(dir, "x86-filter", encode_stream(c, {text_data(500)}));
  }
  add(dir, "dict-8m", encode_stream({lzma_options(8 << 20), true}, {arm_code(500)}), 12);

  add_raw(dir, "raw-text", text_data(5000), false, 6);
  add_raw(dir, "raw-arm", arm_code(1000), true, 8);
  add_raw(dir, "raw-stored", noise_data(700), false, 0);
  bytes mixed = text_data(3000);
  const bytes noise = noise_data(300);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const bytes code = arm_code(400);
  mixed.insert(mixed.end(), code.begin(), code.end());
  add_raw(dir, "raw-mixed", mixed, true, 2);
  return 0;
}
