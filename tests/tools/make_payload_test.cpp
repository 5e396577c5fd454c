// make-payload run as the build runs it: what it writes for kernels it accepts, and how it
// refuses the ones the boot image could not start.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kernel_size_limit = 0x1FFB000;  // 32 MiB less 20 KiB

struct run_result {
  int status;
  std::string output;
};

run_result run_tool(const std::vector<std::string>& arguments) {
  std::string command = "'" MAKE_PAYLOAD_PATH "'";
  for (const auto& argument : arguments) {
    command += " '" + argument + "'";
  }
  command += " 2>&1";
  run_result result{-1, {}};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, got);
  }
  const int wait_status = pclose(pipe);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Instruction-like words with BL calls among them, so that the branch filter has work to do.
std::vector<std::uint8_t> code_like(std::size_t words) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t state = 0x12345678;
  for (std::size_t i = 0; i < words; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::uint32_t word = (i % 5 == 0)
                                   ? 0xEB000000 | ((0x100 - i) & 0xFFFFFF)
                                   : 0xE5900000 | ((state & 0xF) << 12) | ((state >> 8) & 0x3C);
    for (int b = 0; b < 4; ++b) {
      bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
  }
  return bytes;
}

class MakePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/make-payload-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// The parts of a payload that the boot image's decoder and start-up code rely on.
struct payload_view {
  std::vector<std::uint8_t> stream;
  std::uint32_t size_word = 0;
};

payload_view split_payload(const std::vector<std::uint8_t>& payload) {
  payload_view view;
  if (payload.size() < 4) {
    return view;
  }
  view.stream.assign(payload.begin(), payload.end() - 4);
  for (int b = 0; b < 4; ++b) {
    view.size_word |= std::uint32_t{payload[payload.size() - 4 + b]} << (8 * b);
  }
  return view;
}

TEST_F(MakePayload, WritesOneCrc32StreamWithBranchFilterAndLzma2ThenTheSize) {
  struct kernel_case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const kernel_case cases[] = {
      {"one byte", {0x42}},
      {"code with calls",
       code_like(300000)},  // several LZMA2 chunks (each at most 64 KiB compressed)
      {"odd length", std::vector<std::uint8_t>(12345, 0xE1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kernel = dir_ / "kernel";
    const fs::path output = dir_ / "payload";
    write_file(kernel, c.bytes);
    const run_result run = run_tool({kernel, output});
    ASSERT_EQ(run.status, 0) << run.output;

    const payload_view payload = split_payload(read_file(output));
    EXPECT_EQ(payload.size_word, c.bytes.size());
    const auto& s = payload.stream;
    ASSERT_GE(s.size(), 12u + 12u + 12u);
    // Stream header: magic, flags 00 01 (CRC32 check).
    const std::vector<std::uint8_t> magic = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01};
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.begin() + 8), magic);
    // Block header: two filters (flags bits 0..1 = 1), the ARM branch filter without
    // properties, then LZMA2 with the 128 MiB dictionary byte. Both sizes come first when
    // present (flags 0x40, 0x80), so the filters are found after them.
    const std::uint8_t flags = s[13];
    EXPECT_EQ(flags & 0x03, 0x01);
    std::size_t pos = 14;
    for (const std::uint8_t size_flag : {0x40, 0x80}) {
      if (flags & size_flag) {
        while (s[pos] & 0x80) {
          ++pos;
        }
        ++pos;
      }
    }
    const std::vector<std::uint8_t> filters = {0x07, 0x00, 0x21, 0x01, 0x1E};
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + pos, s.begin() + pos + 5), filters);

    // The stream decodes to the kernel, with nothing between its end and the size word, and
    // its index lists exactly one block.
    std::vector<std::uint8_t> decoded(c.bytes.size() + 1);
    std::uint64_t memory_limit = UINT64_MAX;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    ASSERT_EQ(lzma_stream_buffer_decode(&memory_limit, 0, nullptr, s.data(), &in_pos, s.size(),
                                        decoded.data(), &out_pos, decoded.size()),
              LZMA_OK);
    EXPECT_EQ(in_pos, s.size());
    decoded.resize(out_pos);
    EXPECT_EQ(decoded, c.bytes);

    lzma_stream_flags footer;
    ASSERT_EQ(lzma_stream_footer_decode(&footer, s.data() + s.size() - 12), LZMA_OK);
    lzma_index* index = nullptr;
    std::uint64_t index_limit = UINT64_MAX;
    std::size_t index_pos = s.size() - 12 - footer.backward_size;
    ASSERT_EQ(lzma_index_buffer_decode(&index, &index_limit, nullptr, s.data(), &index_pos,
                                       s.size() - 12),
              LZMA_OK);
    EXPECT_EQ(lzma_index_block_count(index), 1u);
    lzma_index_end(index, nullptr);
  }
}

TEST_F(MakePayload, AcceptsAKernelOfExactlyTheLimit) {
  const fs::path kernel = dir_ / "kernel";
  const fs::path output = dir_ / "payload";
  { std::ofstream(kernel).close(); }
  fs::resize_file(kernel, kernel_size_limit);
  const run_result run = run_tool({kernel, output});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(split_payload(read_file(output)).size_word, kernel_size_limit);
}

TEST_F(MakePayload, RefusesWhatTheImageCannotCarry) {
  struct refusal_case {
    const char* name;
    std::uint64_t sparse_size;  // kernel file of this many zero bytes (no data written)
    bool make_directory;  // the kernel path is a directory instead
    bool missing;  // the kernel path does not exist
    const char* message;
  };
  const refusal_case cases[] = {
      {"empty", 0, false, false, "is empty"},
      {"one byte over the limit", kernel_size_limit + 1, false, false,
       "at most 33533952 bytes (0x1ffb000)"},
      {"beyond the 32-bit size word", (std::uint64_t{1} << 32) + 1, false, false,
       "at most 33533952 bytes"},
      {"missing", 0, false, true, "cannot read kernel"},
      {"a directory", 0, true, false, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kernel = dir_ / "kernel";
    const fs::path output = dir_ / "payload";
    fs::remove_all(kernel);
    if (c.make_directory) {
      fs::create_directory(kernel);
    } else if (!c.missing) {
      { std::ofstream(kernel).close(); }
      fs::resize_file(kernel, c.sparse_size);
    }
    const run_result run = run_tool({kernel, output});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("make-payload: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(dir_ / "payload.partial"));
  }
}

// The kernel clears its zero-initialised memory itself, right behind its image: image and that
// memory together must fit the room.
TEST_F(MakePayload, KernelAndItsZeroInitialisedMemoryMustFitTheRoomTogether) {
  struct bss_case {
    std::uint64_t kernel_size;
    std::string bss_size;
    bool accepted;
  };
  const bss_case cases[] = {
      {4096, "0", true},
      {4096, std::to_string(kernel_size_limit - 4096), true},
      {4096, "0x1ffa000", true},  // the same, as the build may write it
      {4096, std::to_string(kernel_size_limit - 4095), false},
      {kernel_size_limit, "1", false},
      {4096, "0x100000000", false},  // beyond the extension table's 32-bit word too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kernel_size << " bytes, BSS_SIZE " << c.bss_size);
    const fs::path kernel = dir_ / "kernel";
    const fs::path output = dir_ / "payload";
    fs::remove_all(output);
    { std::ofstream(kernel).close(); }
    fs::resize_file(kernel, c.kernel_size);
    const run_result run = run_tool({kernel, output, c.bss_size});
    if (c.accepted) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(split_payload(read_file(output)).size_word, c.kernel_size);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    const std::uint64_t bss = std::stoull(c.bss_size, nullptr, 0);
    // Both numbers, their sum and the room.
    for (const std::string& part :
         {std::to_string(c.kernel_size) + " bytes and needs " + std::to_string(bss) + " bytes",
          "(KERNEL_BSS_SIZE): " + std::to_string(c.kernel_size + bss) + " bytes",
          std::string("33533952 bytes (0x1ffb000) of room")}) {
      EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(MakePayload, BssSizeThatIsNoNumberIsWrongUsage) {
  const fs::path kernel = dir_ / "kernel";
  write_file(kernel, {1, 2, 3});
  for (const char* bss : {"", "abc", "-1", "12x", "0x", "99999999999999999999999"}) {
    SCOPED_TRACE(bss);
    const run_result run = run_tool({kernel, dir_ / "payload", bss});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("is not a number of bytes"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "payload"));
  }
}

TEST_F(MakePayload, FailsWhenTheOutputCannotBeWritten) {
  const fs::path kernel = dir_ / "kernel";
  write_file(kernel, {1, 2, 3});
  const run_result run = run_tool({kernel, dir_ / "no-such-dir" / "payload"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
}

TEST_F(MakePayload, WrongUsageExitsWithTwo) {
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"a"},
                                std::vector<std::string>{"a", "b", "0", "d"}}) {
    const run_result run = run_tool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("usage: make-payload KERNEL OUTPUT"), std::string::npos);
  }
}

}  // namespace
