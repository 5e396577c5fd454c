// xz-check [--mode whole|fixed|growing] [--dict-max BYTES] [--in-piece N] [--out-piece N]
//          [--out-limit BYTES] INPUT [-o OUTPUT]
//
// Decodes INPUT with the boot image's xz decoder and writes the result to OUTPUT (default:
// stdout). Whole-buffer mode (the default, as in the image) decodes in one call into an output
// of --out-limit bytes; the window modes feed the input and take the output in pieces of
// --in-piece and --out-piece bytes per call. On failure the decoder's own message goes to
// stderr and the exit status is 1; usage errors exit with 2.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decompressor/xz_host.hpp"

namespace {

struct options {
  xz_mode mode = xz_mode::whole_buffer;
  std::uint64_t dict_max = 128u << 20;
  std::uint64_t in_piece = 1u << 16;
  std::uint64_t out_piece = 1u << 16;
  std::uint64_t out_limit = 1u << 30;
  std::string input;
  std::string output;
};

[[noreturn]] void usage(const char* why) {
  std::cerr << "xz-check: " << why << "\n"
            << "usage: xz-check [--mode whole|fixed|growing] [--dict-max BYTES] [--in-piece N]\n"
               "                [--out-piece N] [--out-limit BYTES] INPUT [-o OUTPUT]\n";
  std::exit(2);
}

std::uint64_t parse_number(const char* text, const char* name, std::uint64_t min,
                           std::uint64_t max) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
    usage((std::string("bad value for ") + name).c_str());
  }
  return value;
}

options parse(int argc, char** argv) {
  options o;
  constexpr std::uint64_t u32_max = 0xFFFFFFFFu;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--mode") {
      const std::string m = value();
      if (m == "whole")
        o.mode = xz_mode::whole_buffer;
      else if (m == "fixed")
        o.mode = xz_mode::fixed_window;
      else if (m == "growing")
        o.mode = xz_mode::growing_window;
      else
        usage("mode must be whole, fixed or growing");
    } else if (arg == "--dict-max") {
      o.dict_max = parse_number(value(), "--dict-max", 0, 0x7FFFFFFF);
    } else if (arg == "--in-piece") {
      o.in_piece = parse_number(value(), "--in-piece", 1, u32_max);
    } else if (arg == "--out-piece") {
      o.out_piece = parse_number(value(), "--out-piece", 1, u32_max);
    } else if (arg == "--out-limit") {
      o.out_limit = parse_number(value(), "--out-limit", 0, u32_max);
    } else if (arg == "-o") {
      o.output = value();
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      usage(("unknown option " + arg).c_str());
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      usage("more than one input");
    }
  }
  if (o.input.empty()) usage("no input");
  return o;
}

// The window modes keep their window on the bump heap: one of dict-max bytes (fixed), or up to
// two (growing: a larger block's window is taken before the old one can go back), beside the
// records.
std::size_t heap_bytes(const options& o) {
  constexpr std::size_t records = 1u << 16;
  if (o.mode == xz_mode::whole_buffer) return records;
  return records + (o.mode == xz_mode::fixed_window ? 1 : 2) * static_cast<std::size_t>(o.dict_max);
}

int fail(const char* message) {
  std::cerr << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);

  std::vector<std::uint8_t> input;
  {
    std::ifstream in(o.input == "-" ? "/dev/stdin" : o.input, std::ios::binary);
    if (!in) {
      std::cerr << "xz-check: cannot open " << o.input << ": " << std::strerror(errno) << "\n";
      return 2;
    }
    input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (input.size() > 0xFFFFFFFFu) {
    std::cerr << "xz-check: input larger than 4 GiB\n";
    return 2;
  }

  std::FILE* out = o.output.empty() ? stdout : std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "xz-check: cannot create " << o.output << ": " << std::strerror(errno) << "\n";
    return 2;
  }

  // Left uninitialised: only the pages the decoder touches are ever mapped.
  const std::size_t heap_size = heap_bytes(o);
  std::unique_ptr<std::uint64_t[]> heap(new std::uint64_t[heap_size / 8 + 1]);
  xz_host_heap_attach(heap.get(), heap_size);
  crc32_build_table();
  xz_state* state = xz_state_create(o.mode, static_cast<std::uint32_t>(o.dict_max));
  if (state == nullptr) return fail(xz_status_message(xz_status::xz_no_memory));

  xz_io io{};
  io.input = input.data();
  xz_status status;
  std::uint64_t written = 0;
  if (o.mode == xz_mode::whole_buffer) {
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[o.out_limit == 0 ? 1 : o.out_limit]);
    io.input_size = static_cast<std::uint32_t>(input.size());
    io.output = output.get();
    io.output_size = static_cast<std::uint32_t>(o.out_limit);
    status = xz_decode_stream(state, &io);
    if (status == xz_status::xz_done) {
      std::fwrite(output.get(), 1, io.output_pos, out);
      written = io.output_pos;
    }
  } else {
    const std::size_t piece = static_cast<std::size_t>(o.out_piece);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[piece]);
    io.output = output.get();
    for (;;) {
      const std::uint64_t in_end = io.input_pos + o.in_piece;
      io.input_size = static_cast<std::uint32_t>(in_end < input.size() ? in_end : input.size());
      io.output_pos = 0;
      const std::uint64_t room = o.out_limit - written;
      io.output_size = static_cast<std::uint32_t>(room < piece ? room : piece);
      status = xz_decode_stream(state, &io);
      std::fwrite(output.get(), 1, io.output_pos, out);
      written += io.output_pos;
      if (status != xz_status::xz_more) break;
    }
  }
  xz_state_destroy(state);
  if (out != stdout)
    std::fclose(out);
  else
    std::fflush(stdout);
  if (status != xz_status::xz_done) return fail(xz_status_message(status));
  return 0;
}
