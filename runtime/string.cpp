// String routines. Texts here are short (property names, command-line words, messages), so
// these read a byte at a time: a word-at-a-time scan would read past the terminating zero.
// Characters compare as unsigned char, as the C library defines it.
#include "runtime/runtime.hpp"

#include <cstddef>

namespace {

using byte = unsigned char;

byte at(const char* text, std::size_t index) { return static_cast<byte>(text[index]); }

}  // namespace

extern "C" {

std::size_t RUNTIME_NAME(strlen)(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

std::size_t RUNTIME_NAME(strnlen)(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') {
    ++length;
  }
  return length;
}

int RUNTIME_NAME(strcmp)(const char* left, const char* right) {
  std::size_t i = 0;
  while (at(left, i) == at(right, i) && at(left, i) != 0) {
    ++i;
  }
  return static_cast<int>(at(left, i)) - static_cast<int>(at(right, i));
}

int RUNTIME_NAME(strncmp)(const char* left, const char* right, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    if (at(left, i) != at(right, i) || at(left, i) == 0) {
      return static_cast<int>(at(left, i)) - static_cast<int>(at(right, i));
    }
  }
  return 0;
}

// Nothing in the image calls it: its one user is libfdt's overlay code, which the image does not
// link; it is kept so that a libfdt call that brings that code in still links.
// The terminating zero counts as part of the text: looking for '\0' finds it.
char* RUNTIME_NAME(strchr)(const char* text, int character) {
  const auto wanted = static_cast<char>(character);
  for (;; ++text) {
    if (*text == wanted) {
      return const_cast<char*>(text);
    }
    if (*text == '\0') {
      return nullptr;
    }
  }
}

char* RUNTIME_NAME(strrchr)(const char* text, int character) {
  const auto wanted = static_cast<char>(character);
  const char* found = nullptr;
  for (;; ++text) {
    if (*text == wanted) {
      found = text;
    }
    if (*text == '\0') {
      return const_cast<char*>(found);
    }
  }
}

char* RUNTIME_NAME(strstr)(const char* text, const char* pattern) {
  const std::size_t pattern_length = RUNTIME_NAME(strlen)(pattern);
  for (;; ++text) {
    if (RUNTIME_NAME(strncmp)(text, pattern, pattern_length) == 0) {
      return const_cast<char*>(text);
    }
    if (*text == '\0') {
      return nullptr;
    }
  }
}

}  // extern "C"
