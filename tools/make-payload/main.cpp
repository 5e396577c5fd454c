// make-payload KERNEL OUTPUT [BSS_SIZE]
//
// Writes the boot image's payload for KERNEL (any file) to OUTPUT: the xz stream, then the
// kernel's size as a little-endian 32-bit word. BSS_SIZE (decimal, or hexadecimal after "0x";
// default 0) is the zero-initialised memory that the kernel uses beyond its file: the kernel and
// that memory must fit the room the boot image gives the kernel. Before OUTPUT is written the
// payload is decoded with the image's own decoder, so that the image is never linked around a
// payload that it would not unpack to the kernel. Exit status 0 on success, 1 when the kernel is
// refused or anything fails (nothing is written then), 2 on wrong usage.
#include "payload.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int refuse(const std::string& what) {
  std::fprintf(stderr, "make-payload: %s\n", what.c_str());
  return 1;
}

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A size as the build gives it: decimal, or hexadecimal after "0x" (a leading 0 alone means
// octal, as the linker reads the same number); nothing else may follow.
bool parse_size(const char* text, std::uint64_t& value) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// Reads path whole after checking its size against the limit, so that a huge file is refused
// without being read.
bool read_kernel(const char* path, std::uint64_t bss_size, std::vector<std::uint8_t>& bytes,
                 std::string& message) {
  const std::string name = std::string("kernel ") + path;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    message = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    message = "cannot read " + name + ": not a regular file";
    std::fclose(file);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) {
    message = name + " is empty";
    std::fclose(file);
    return false;
  }
  if (size > make_payload::kernel_size_limit) {
    message = name + " is " + std::to_string(size) +
              " bytes; the boot image starts kernels of at most " +
              std::to_string(make_payload::kernel_size_limit) + " bytes (" +
              hex(make_payload::kernel_size_limit) + ")";
    std::fclose(file);
    return false;
  }
  // The kernel clears its zero-initialised memory itself, right behind its image: beyond the
  // room that would be memory the boot image does not own.
  if (bss_size > make_payload::kernel_size_limit - size) {
    message = name + " is " + std::to_string(size) + " bytes and needs " +
              std::to_string(bss_size) + " bytes of zero-initialised memory beyond them " +
              "(KERNEL_BSS_SIZE): " + std::to_string(size + bss_size) + " bytes, more than the " +
              std::to_string(make_payload::kernel_size_limit) + " bytes (" +
              hex(make_payload::kernel_size_limit) +
              ") of room that the boot image has for the kernel";
    std::fclose(file);
    return false;
  }
  bytes.resize(size);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const int error = errno;
  const bool read_error = std::ferror(file) != 0;
  const bool resized = !read_error && (got != bytes.size() || std::fgetc(file) != EOF);
  std::fclose(file);
  if (read_error || resized) {
    message = "cannot read " + name + ": " +
              (read_error ? std::strerror(error) : "its size changed while it was read");
    return false;
  }
  return true;
}

// Writes beside output and renames, so that a failed run leaves no payload that a build would
// take as up to date.
bool write_payload(const char* path, const std::vector<std::uint8_t>& payload,
                   std::string& message) {
  const std::string temporary = std::string(path) + ".partial";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    message = std::string("cannot write ") + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(payload.data(), 1, payload.size(), file) == payload.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path) != 0) {
    message = std::string("cannot write ") + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make-payload KERNEL OUTPUT [BSS_SIZE]\n");
    return 2;
  }
  const char* kernel_path = argv[1];
  const char* output_path = argv[2];
  std::uint64_t bss_size = 0;
  if (argc == 4 && !parse_size(argv[3], bss_size)) {
    std::fprintf(stderr, "make-payload: BSS_SIZE %s is not a number of bytes\n", argv[3]);
    return 2;
  }

  std::string message;
  std::vector<std::uint8_t> kernel;
  if (!read_kernel(kernel_path, bss_size, kernel, message)) {
    return refuse(message);
  }
  std::vector<std::uint8_t> payload;
  if (!make_payload::encode_payload(kernel, payload, message)) {
    return refuse(message);
  }
  if (!make_payload::verify_payload(payload, kernel, message)) {
    return refuse("payload for " + std::string(kernel_path) + " failed its check: " + message);
  }
  if (!write_payload(output_path, payload, message)) {
    return refuse(message);
  }
  std::printf("make-payload: %s: %zu bytes, payload %zu bytes (stream and size word)\n",
              kernel_path, kernel.size(), payload.size());
  return 0;
}
