// The runtime's memory routines against the C library's, over every alignment of source and
// destination that the word paths distinguish. Buffers end exactly where the routine's range
// ends, so AddressSanitizer reports any read or write past it; the bytes in front of a
// destination hold a marker that must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/runtime.hpp"

namespace {

// Copy, move and fill tests sweep offsets and lengths, then compare the resulting bytes with the
// expected ones; the compare and search tests use small tables with the C library's answer as the
// reference. placed_bytes supplies the separate heap blocks, filled with this marker before the
// routine runs, and front_untouched later looks for damage to it. The overlapping moves work in
// one shared buffer instead and compare it as a whole.
constexpr unsigned char marker = 0xA5;
constexpr std::size_t max_offset = 8;  // two words: every alignment, and a whole word before it
// Lengths 0 to 72 leave no gap among the short sizes; 127 to 129 straddle a power of two, and 4099
// is a long run with 3 bytes over a multiple of 4.
const std::vector<std::size_t> lengths = [] {
  std::vector<std::size_t> all;
  for (std::size_t n = 0; n <= 72; ++n) {
    all.push_back(n);
  }
  for (std::size_t n : {127u, 128u, 129u, 1000u, 4099u}) {
    all.push_back(n);
  }
  return all;
}();

// count bytes at `offset` into a heap block that ends right after them.
struct placed_bytes {
  // Inside the initializer list `offset` is the parameter, not the member, so it does not matter
  // that storage is initialized before the member.
  placed_bytes(std::size_t offset, std::size_t count)
      : storage(offset + count, marker), offset(offset) {}
  // With offset and count both 0 the vector is empty, so the pointer must not be dereferenced; the
  // tests then pass it with n = 0.
  unsigned char* data() { return storage.data() + offset; }
  bool front_untouched() const {
    for (std::size_t i = 0; i < offset; ++i) {
      if (storage[i] != marker) {
        return false;
      }
    }
    return true;
  }
  std::vector<unsigned char> storage;
  std::size_t offset;
};

bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t count) {
  return std::equal(a, a + count, b);
}

// As 7 is odd, the values run through all 256 bytes before repeating (1, 8, 15, ...), so a copy
// taken from a slightly wrong position shows up.
unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); }

TEST(Memcpy, CopiesEveryAlignmentAndLength) {
  for (std::size_t to_offset = 0; to_offset < max_offset; ++to_offset) {
    for (std::size_t from_offset = 0; from_offset < max_offset; ++from_offset) {
      for (std::size_t n : lengths) {
        placed_bytes from(from_offset, n);
        placed_bytes to(to_offset, n);
        for (std::size_t i = 0; i < n; ++i) {
          from.data()[i] = pattern_byte(i);
        }
        void* result = runtime_memcpy(to.data(), from.data(), n);
        ASSERT_EQ(result, to.data());
        ASSERT_TRUE(same_bytes(to.data(), from.data(), n))
            << "to+" << to_offset << " from+" << from_offset << " n=" << n;
        ASSERT_TRUE(to.front_untouched()) << "to+" << to_offset << " n=" << n;
      }
    }
  }
}

TEST(Memmove, OverlappingRangesInBothDirections) {
  constexpr std::size_t size = 96;
  for (std::size_t from = 0; from < 24; ++from) {
    for (std::size_t to = 0; to < 24; ++to) {
      // The bound keeps both ranges inside the buffer. Lengths go up by 1 to 40 and then by 13:
      // with from = to = 0 the last ones are 53, 66, 79 and 92.
      for (std::size_t n = 0; n + std::max(from, to) <= size; n += (n < 40 ? 1 : 13)) {
        std::vector<unsigned char> buffer(size);
        for (std::size_t i = 0; i < size; ++i) {
          buffer[i] = pattern_byte(i);
        }
        std::vector<unsigned char> expected = buffer;
        // The C library moves the same range in a second copy. Comparing whole buffers afterwards
        // also catches bytes changed outside the destination range.
        std::memmove(expected.data() + to, expected.data() + from, n);
        void* result = runtime_memmove(buffer.data() + to, buffer.data() + from, n);
        ASSERT_EQ(result, buffer.data() + to);
        ASSERT_EQ(buffer, expected) << "from " << from << " to " << to << " n=" << n;
      }
    }
  }
}

TEST(Memmove, DisjointRangesEveryAlignment) {
  for (std::size_t to_offset = 0; to_offset < max_offset; ++to_offset) {
    for (std::size_t from_offset = 0; from_offset < max_offset; ++from_offset) {
      for (std::size_t n : lengths) {
        placed_bytes from(from_offset, n);
        placed_bytes to(to_offset, n);
        for (std::size_t i = 0; i < n; ++i) {
          from.data()[i] = pattern_byte(i);
        }
        runtime_memmove(to.data(), from.data(), n);
        ASSERT_TRUE(same_bytes(to.data(), from.data(), n))
            << "to+" << to_offset << " from+" << from_offset << " n=" << n;
        ASSERT_TRUE(to.front_untouched());
      }
    }
  }
}

TEST(Memset, FillsEveryAlignmentAndLengthWithTheLowByte) {
  // Values wider than a byte must be cut to their low byte: 0x1234 fills with 0x34 and -1 with
  // 0xFF.
  for (int value : {0, 0xFF, 0x80, 0x5A, 0x1234, -1}) {
    const auto fill = static_cast<unsigned char>(value);
    for (std::size_t offset = 0; offset < max_offset; ++offset) {
      for (std::size_t n : lengths) {
        placed_bytes to(offset, n);
        void* result = runtime_memset(to.data(), value, n);
        ASSERT_EQ(result, to.data());
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(to.data()[i], fill) << "value " << value << " +" << offset << " n=" << n;
        }
        ASSERT_TRUE(to.front_untouched());
      }
    }
  }
}

// C fixes only the sign of a comparison result, not its size, so both results are reduced to -1, 0
// or 1 before they are compared.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(Memcmp, SignMatchesTheCLibrary) {
  struct comparison {
    std::vector<unsigned char> left, right;
    std::size_t count;
  };
  // In the last row the first difference is at index 17, so a comparison that stops after the
  // first 16 bytes would wrongly report equality.
  const comparison cases[] = {
      {{1}, {2}, 0},
      {{1, 2, 3}, {1, 2, 3}, 3},
      {{1, 2, 3}, {1, 2, 4}, 3},
      {{1, 2, 4}, {1, 2, 3}, 3},
      {{9, 2, 3}, {1, 2, 3}, 3},
      {{1, 2, 3}, {1, 2, 4}, 2},  // the difference lies beyond the count
      {{0x80}, {0x01}, 1},  // bytes compare unsigned
      {{0x01}, {0xFF}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8},
       18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(runtime_memcmp(c.left.data(), c.right.data(), c.count)),
              sign(std::memcmp(c.left.data(), c.right.data(), c.count)))
        << "count " << c.count;
  }
}

TEST(Memchr, FindsTheFirstByteEqualToTheValueConvertedToUnsignedChar) {
  const unsigned char bytes[] = {'a', 'b', 0x80, 'c', 'b', 0};
  struct search {
    int value;
    std::size_t count;
  };
  // -128 converts to 0x80 and 'a' + 256 to 'a', so both are found. A count of 0 finds nothing,
  // even though the first byte matches.
  const search cases[] = {
      {'b', 6},  {'c', 6},  {'z', 6},       {0, 6},   {'c', 3},  // 'c' lies beyond the count
      {0x80, 6}, {-128, 6}, {'a' + 256, 6}, {'a', 0},
  };
  for (const auto& c : cases) {
    // Both calls search the same array, so the returned pointers, null included, can be compared
    // directly.
    EXPECT_EQ(runtime_memchr(bytes, c.value, c.count), std::memchr(bytes, c.value, c.count))
        << "value " << c.value << " count " << c.count;
  }
}

}  // namespace
