// The runtime's string routines against the C library's, one table per routine. Texts are
// copied into heap blocks of exactly their size, so a read past the terminating zero (or past
// a strnlen limit) is reported by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace {

// A heap copy of `text` with its zero, or of the first `size` bytes without one.
std::vector<char> exact(const std::string& text) {
  return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

int sign(int value) { return (value > 0) - (value < 0); }

const std::string high = "\x80\xFF";

TEST(Strlen, CountsBytesBeforeTheZero) {
  for (const std::string& text : std::vector<std::string>{"", "a", "abc", "a longer text", high}) {
    const auto copy = exact(text);
    EXPECT_EQ(runtime_strlen(copy.data()), std::strlen(copy.data())) << text;
  }
  const char embedded[] = "ab\0cd";
  EXPECT_EQ(runtime_strlen(embedded), 2u);
}

TEST(Strnlen, StopsAtTheLimitWithoutReadingFurther) {
  struct limited {
    std::string text;
    std::size_t limit;
    std::size_t expected;
  };
  const limited cases[] = {
      {"", 0, 0},
      {"", 5, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 4, 3},
      {"abc", static_cast<std::size_t>(-1), 3},
  };
  for (const auto& c : cases) {
    const auto copy = exact(c.text);
    EXPECT_EQ(runtime_strnlen(copy.data(), c.limit), c.expected) << c.text << " " << c.limit;
  }
  // No terminating zero within the limit: the block holds exactly `limit` bytes.
  const std::vector<char> unterminated = {'x', 'y', 'z'};
  EXPECT_EQ(runtime_strnlen(unterminated.data(), unterminated.size()), 3u);
}

struct text_pair {
  std::string left, right;
};
const text_pair comparisons[] = {
    {"", ""},
    {"a", ""},
    {"", "a"},
    {"abc", "abc"},
    {"abc", "abd"},
    {"abd", "abc"},
    {"abc", "abcd"},
    {"abcd", "abc"},
    {"memory", "memory"},
    {"memory", "memor"},
    {"memory", "memoryx"},
    {"\x80", "a"},
    {"a", "\xFF"},  // bytes compare as unsigned char
};

TEST(Strcmp, SignMatchesTheCLibrary) {
  for (const auto& c : comparisons) {
    const auto left = exact(c.left), right = exact(c.right);
    EXPECT_EQ(sign(runtime_strcmp(left.data(), right.data())),
              sign(std::strcmp(left.data(), right.data())))
        << "'" << c.left << "' '" << c.right << "'";
  }
}

TEST(Strncmp, SignMatchesTheCLibraryForEveryLimit) {
  for (const auto& c : comparisons) {
    const auto left = exact(c.left), right = exact(c.right);
    for (std::size_t limit = 0; limit <= 8; ++limit) {
      EXPECT_EQ(sign(runtime_strncmp(left.data(), right.data(), limit)),
                sign(std::strncmp(left.data(), right.data(), limit)))
          << "'" << c.left << "' '" << c.right << "' " << limit;
    }
  }
}

struct character_search {
  std::string text;
  int character;
};
// clang-format off
const character_search character_searches[] = {
    {"", 'a'},      {"", 0},          {"abcabc", 'b'}, {"abcabc", 'a'}, {"abcabc", 'c'},
    {"abcabc", 'z'}, {"abcabc", 0},   // the zero itself is found
    {"a\x80" "b\x80", 0x80}, {"a\x80" "b\x80", -128}, {"abab", 'b' + 256},
};
// clang-format on

TEST(Strchr, FindsTheFirstOccurrenceOrTheZero) {
  for (const auto& c : character_searches) {
    const auto text = exact(c.text);
    EXPECT_EQ(runtime_strchr(text.data(), c.character), std::strchr(text.data(), c.character))
        << c.text << " " << c.character;
  }
}

TEST(Strrchr, FindsTheLastOccurrenceOrTheZero) {
  for (const auto& c : character_searches) {
    const auto text = exact(c.text);
    EXPECT_EQ(runtime_strrchr(text.data(), c.character), std::strrchr(text.data(), c.character))
        << c.text << " " << c.character;
  }
}

TEST(Strstr, FindsTheFirstOccurrence) {
  const text_pair cases[] = {
      {"", ""},        {"abc", ""},     {"", "a"},          {"abc", "abc"},
      {"abc", "abcd"}, {"aaab", "aab"}, {"xabcabc", "abc"}, {"abcab", "bc"},
      {"abcab", "cb"}, {"abc", "c"},    {"ab", "b\x80"},    {"efi=debug", "debug"},
  };
  for (const auto& c : cases) {
    const auto text = exact(c.left), pattern = exact(c.right);
    EXPECT_EQ(runtime_strstr(text.data(), pattern.data()), std::strstr(text.data(), pattern.data()))
        << "'" << c.left << "' '" << c.right << "'";
  }
}

}  // namespace
