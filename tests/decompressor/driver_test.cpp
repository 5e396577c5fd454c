// The decompression driver as the start-up stage calls it: the payload between the two
// symbols that the image defines, its trailing size word, the silent text output and the halt.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "decompressor/decompressor.hpp"
#include "decompressor/host_seams.hpp"
#include "decompressor/xz_host.hpp"
#include "runtime/fatal_report.hpp"
#include "xz_fixture.hpp"

// The image's start-up code defines these around the payload; here the payload area has a
// fixed size, so a test stream is followed by zero fill (ignored: the decoder stops at the
// stream footer) and the size word in the last four bytes.
constexpr std::size_t payload_capacity = 1u << 18;
extern "C" {
alignas(16) std::uint8_t payload[payload_capacity];
extern std::uintptr_t saved_output_address;
extern std::uint32_t saved_machine_number;
}
__asm__(".globl payload_end\n.set payload_end, payload + 262144");
static_assert(payload_capacity == 262144, "the .set above names the same size");

namespace {

struct halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> texts;

class driver : public ::testing::Test {
 protected:
  void SetUp() override {
    texts.clear();
    put_text_hook = [](const char* text) { texts.emplace_back(text); };
    halt_hook = [](const char* message) { throw halted(message); };
    // As after the start-up stage cleared the zero-filled area.
    heap_next = 0;
    heap_live_blocks = 0;
    heap_memory_.assign(decompressor_heap_size / 8, 0);
  }
  void TearDown() override {
    put_text_hook = nullptr;
    halt_hook = nullptr;
  }
  static void place_payload(const bytes& stream, std::uint32_t size_word) {
    ASSERT_LE(stream.size() + 4, payload_capacity);
    std::memset(payload, 0, payload_capacity);
    std::memcpy(payload, stream.data(), stream.size());
    for (int i = 0; i < 4; ++i) {
      payload[payload_capacity - 4 + i] = static_cast<std::uint8_t>(size_word >> (8 * i));
    }
  }
  std::int32_t unpack(std::uint8_t* output) {
    auto* heap = reinterpret_cast<std::uint8_t*>(heap_memory_.data());
    return unpack_kernel_image(output, heap, heap + decompressor_heap_size, 0x25E);
  }
  // Runs an unpack that must halt; returns the message it halted with.
  std::string unpack_halts(std::uint8_t* output) {
    try {
      unpack(output);
    } catch (const halted& h) {
      return h.what();
    }
    ADD_FAILURE() << "unpack_kernel_image returned";
    return {};
  }
  std::vector<std::uint64_t> heap_memory_;
};

bytes small_kernel() { return arm_like_data(200'000, 77); }

bytes small_payload_stream() {
  encode_options o;
  o.arm_filter = true;
  o.preset = 9;
  return xz_encode(small_kernel(), o);
}

TEST_F(driver, unpacks_the_payload_and_leaves_the_heap_empty) {
  const bytes kernel = small_kernel();
  place_payload(small_payload_stream(), static_cast<std::uint32_t>(kernel.size()));
  std::vector<std::uint8_t> output(kernel.size());
  EXPECT_EQ(unpack(output.data()), 0);
  EXPECT_TRUE(output == kernel);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(heap_next, heap_start);
  EXPECT_EQ(heap_start, reinterpret_cast<std::uintptr_t>(heap_memory_.data()));
  EXPECT_EQ(heap_end, heap_start + decompressor_heap_size);
  EXPECT_EQ(saved_output_address, reinterpret_cast<std::uintptr_t>(output.data()));
  EXPECT_EQ(saved_machine_number, 0x25Eu);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Uncompressing Kelvo...", " done, booting the kernel.\n"}));
}

TEST_F(driver, damaged_payload_halts_on_the_decoders_message) {
  bytes stream = small_payload_stream();
  stream[stream.size() / 2] ^= 0x10;
  place_payload(stream, static_cast<std::uint32_t>(small_kernel().size()));
  std::vector<std::uint8_t> output(small_kernel().size());
  EXPECT_EQ(unpack_halts(output.data()), "XZ-compressed data is corrupt");
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Uncompressing Kelvo...", "\n\n",
                                      "XZ-compressed data is corrupt", "\n\n -- System halted"}));
  EXPECT_EQ(heap_live_blocks, 0);
}

// The size word is the kernel's room at the destination: a stream that decodes to more never
// writes past it, and one that decodes to less is as corrupt.
TEST_F(driver, size_word_bounds_the_output_both_ways) {
  const bytes kernel = small_kernel();
  const bytes stream = small_payload_stream();
  for (const std::int64_t delta : std::initializer_list<std::int64_t>{
           -1, -4096, -static_cast<std::int64_t>(kernel.size()), 1, 4096}) {
    const auto room = static_cast<std::uint32_t>(static_cast<std::int64_t>(kernel.size()) + delta);
    place_payload(stream, room);
    // Exactly the declared room, so that a write beyond it is an ASan report.
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[room == 0 ? 1 : room]);
    texts.clear();
    EXPECT_EQ(unpack_halts(output.get()), "XZ-compressed data is corrupt") << "room " << room;
  }
}

TEST_F(driver, other_decoder_failures_halt_with_their_messages) {
  std::vector<std::uint8_t> output(64);
  bytes not_xz = small_payload_stream();
  not_xz[0] = 'P';
  place_payload(not_xz, 64);
  EXPECT_EQ(unpack_halts(output.data()), "Input is not in the XZ format (wrong magic bytes)");

  place_payload(hand_stream({}, 4), 0);  // CRC64
  EXPECT_EQ(unpack_halts(output.data()),
            "Input was encoded with settings that are not supported by this XZ decoder");

  place_payload(small_payload_stream(), static_cast<std::uint32_t>(small_kernel().size()));
  auto* heap = reinterpret_cast<std::uint8_t*>(heap_memory_.data());
  try {
    unpack_kernel_image(output.data(), heap, heap + 1024, 0);
    ADD_FAILURE() << "unpack_kernel_image returned";
  } catch (const halted& h) {
    EXPECT_STREQ(h.what(), "XZ decompressor ran out of memory");
  }
}

TEST_F(driver, fixed_reports_halt_with_their_texts) {
  try {
    report_divide_by_zero();
  } catch (const halted& h) {
    EXPECT_STREQ(h.what(), "Attempting division by 0!");
  }
  try {
    report_buffer_overflow(2, -1, 0);
  } catch (const halted& h) {
    EXPECT_STREQ(h.what(), "detected buffer overflow");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"\n\n", "Attempting division by 0!",
                                             "\n\n -- System halted", "\n\n",
                                             "detected buffer overflow", "\n\n -- System halted"}));
}

}  // namespace
