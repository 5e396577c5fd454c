// decode-bench [--runs N] [--only Os|O2|liblzma] [NAME=]FILE.xz ...
//
// Decodes each xz stream with the boot image's decoder, built twice for the host (-Os as in
// the image, and -O2), and with liblzma's single-call decoder, taking turns within each run,
// and prints per stream and per build of ours:
//
//   stream=NAME/BUILD bytes=N ours_mbps=X liblzma_mbps=Y ratio=R
//
// N is the decoded size, X and Y are medians over the runs in decoded MB (10^6 bytes) per
// second of the thread's processor time, R = X / Y. NAME defaults to the file name without ".xz". Bytes after the stream
// (such as a boot payload's size word) are ignored by both decoders. Before timing, each
// stream is decoded once by every decoder and the outputs are compared; a difference or a
// failure ends the program with status 1.
//
// --only times one decoder alone and prints its own figure (0 stands for "not measured"):
// for profilers and counters, e.g. perf stat -e cycles,instructions decode-bench --only Os F.xz.

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
const char* decode_bench_unpack_os(const std::uint8_t* input, std::size_t input_length,
                                   std::uint8_t* output, std::uint32_t output_size);
const char* decode_bench_unpack_o2(const std::uint8_t* input, std::size_t input_length,
                                   std::uint8_t* output, std::uint32_t output_size);
}

namespace {

using bytes = std::vector<std::uint8_t>;
using ours_entry = const char* (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t);

struct build {
  const char* name;
  ours_entry decode;
};
constexpr build builds[] = {{"Os", decode_bench_unpack_os}, {"O2", decode_bench_unpack_o2}};
constexpr std::size_t build_count = sizeof builds / sizeof builds[0];

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "decode-bench: %s\n", what.c_str());
  std::exit(1);
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// liblzma's decoded size for the stream, found by decoding it once into a growing buffer.
std::size_t decoded_size(const bytes& stream, const std::string& name) {
  for (std::size_t room = std::max<std::size_t>(stream.size() * 8, 1 << 20);; room *= 2) {
    bytes out(room);
    std::uint64_t limit = UINT64_MAX;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    const lzma_ret ret = lzma_stream_buffer_decode(&limit, 0, nullptr, stream.data(), &in_pos,
                                                   stream.size(), out.data(), &out_pos, room);
    if (ret == LZMA_OK) return out_pos;
    if (ret != LZMA_BUF_ERROR || room > (std::size_t{1} << 32)) {
      die(name + ": liblzma cannot decode it (lzma_ret " + std::to_string(ret) + ")");
    }
  }
}

bool liblzma_decode(const bytes& stream, bytes& out) {
  std::uint64_t limit = UINT64_MAX;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  return lzma_stream_buffer_decode(&limit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                   out.data(), &out_pos, out.size()) == LZMA_OK &&
         out_pos == out.size();
}

// The processor time of this thread: on a machine shared with builds and tests, time spent
// waiting for a processor is no part of a decoder's cost.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
double seconds_of(F&& f) {
  const double start = thread_seconds();
  f();
  return thread_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct stream_spec {
  std::string name;
  std::string path;
};

stream_spec parse_stream(const std::string& arg) {
  const std::size_t eq = arg.find('=');
  if (eq != std::string::npos && arg.find('/') > eq) return {arg.substr(0, eq), arg.substr(eq + 1)};
  std::string name = arg.substr(arg.find_last_of('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".xz") == 0) name.resize(name.size() - 3);
  return {name, arg};
}

std::string only;  // empty: every decoder
bool timed(const char* name) { return only.empty() || only == name; }

void bench(const stream_spec& spec, int runs) {
  const bytes stream = read_file(spec.path);
  if (stream.size() > 0xFFFFFFFFu) die(spec.name + ": larger than 4 GiB");
  const std::size_t size = decoded_size(stream, spec.name);
  if (size > 0xFFFFFFFFu) die(spec.name + ": decodes to more than 4 GiB");
  const auto size32 = static_cast<std::uint32_t>(size);

  // Both outputs are touched once before timing, so that no decoder pays for first-touch
  // page faults of the other's buffer.
  bytes reference(size, 0);
  bytes out(size, 0);
  if (!liblzma_decode(stream, reference)) die(spec.name + ": liblzma cannot decode it");
  for (const build& b : builds) {
    std::fill(out.begin(), out.end(), 0);
    if (const char* message = b.decode(stream.data(), stream.size(), out.data(), size32)) {
      die(spec.name + "/" + b.name + ": " + message);
    }
    if (out != reference) die(spec.name + "/" + b.name + ": output differs from liblzma's");
  }

  std::vector<double> ours[build_count];
  std::vector<double> theirs;
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < build_count; ++i) {
      if (!timed(builds[i].name)) continue;
      const char* message = nullptr;
      ours[i].push_back(seconds_of(
          [&] { message = builds[i].decode(stream.data(), stream.size(), out.data(), size32); }));
      if (message != nullptr) die(spec.name + "/" + builds[i].name + ": " + message);
    }
    if (!timed("liblzma")) continue;
    bool ok = false;
    theirs.push_back(seconds_of([&] { ok = liblzma_decode(stream, reference); }));
    if (!ok) die(spec.name + ": liblzma failed on a later run");
  }

  const double mb = static_cast<double>(size) / 1e6;
  if (only == "liblzma") {
    std::printf("stream=%s/liblzma bytes=%zu liblzma_mbps=%.1f\n", spec.name.c_str(), size,
                mb / median(theirs));
  }
  for (std::size_t i = 0; i < build_count; ++i) {
    if (ours[i].empty()) continue;
    const double ours_mbps = mb / median(ours[i]);
    const double liblzma_mbps = theirs.empty() ? 0 : mb / median(theirs);
    std::printf("stream=%s/%s bytes=%zu ours_mbps=%.1f liblzma_mbps=%.1f ratio=%.3f\n",
                spec.name.c_str(), builds[i].name, size, ours_mbps, liblzma_mbps,
                liblzma_mbps == 0 ? 0 : ours_mbps / liblzma_mbps);
  }
  std::fflush(stdout);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: decode-bench [--runs N] [--only Os|O2|liblzma] [NAME=]FILE.xz ...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<stream_spec> streams;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      if (i + 1 >= argc) usage();
      runs = std::atoi(argv[++i]);
      if (runs < 1) usage();
    } else if (arg == "--only") {
      if (i + 1 >= argc) usage();
      only = argv[++i];
      if (!timed("Os") && !timed("O2") && !timed("liblzma")) usage();
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage();
    } else {
      streams.push_back(parse_stream(arg));
    }
  }
  if (streams.empty()) usage();
  for (const stream_spec& s : streams) bench(s, runs);
  return 0;
}
