// Memory routines. The decompressor's copies and the EFI stub's buffer moves go through
// memcpy, memmove and memset, so these move whole words where they can. The image is built
// with -mno-unaligned-access because ARMv5 cores and ARMv7 cores with strict alignment fault
// on (or silently rotate) unaligned word accesses: every word access here is to an aligned
// address, and a source whose alignment differs from the destination's is read as aligned
// words and realigned with shifts.
//
// The file must be compiled with -fno-tree-loop-distribute-patterns (runtime/sources.cmake),
// or the compiler turns the byte loops below into calls of memcpy and memset themselves.
#include "runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// Word accesses to memory of any declared type: the routines serve every object.
using word = std::uint32_t __attribute__((__may_alias__));
using byte = unsigned char;

constexpr std::size_t word_size = sizeof(word);
constexpr std::uintptr_t word_mask = word_size - 1;
// Below this length the alignment work costs more than it saves.
constexpr std::size_t short_copy = 16;

bool word_aligned(const void* pointer) {
  return (reinterpret_cast<std::uintptr_t>(pointer) & word_mask) == 0;
}

void copy_bytes_forward(byte* to, const byte* from, std::size_t count) {
  while (count != 0) {
    *to++ = *from++;
    --count;
  }
}

void copy_bytes_backward(byte* to_end, const byte* from_end, std::size_t count) {
  while (count != 0) {
    *--to_end = *--from_end;
    --count;
  }
}

// Both pointers word-aligned; copies count / 4 words, returns the bytes left over.
std::size_t copy_words_forward(word*& to, const word*& from, std::size_t count) {
  while (count >= 4 * word_size) {
    const word a = from[0], b = from[1], c = from[2], d = from[3];
    to[0] = a;
    to[1] = b;
    to[2] = c;
    to[3] = d;
    to += 4;
    from += 4;
    count -= 4 * word_size;
  }
  while (count >= word_size) {
    *to++ = *from++;
    count -= word_size;
  }
  return count;
}

// The destination is word-aligned, the source is not (offset 1 to 3 within its word). Each
// output word is made of the upper part of one aligned source word and the lower part of the
// next (little-endian). Only aligned words that lie wholly inside the source range are read.
std::size_t copy_realigned_forward(word*& to, const byte*& from, std::size_t count) {
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(from) & word_mask;
  const unsigned low_shift = 8 * offset;
  const unsigned high_shift = 32 - low_shift;
  // The bytes from the source pointer up to its next word boundary, placed where a load of
  // their (partly outside) aligned word would have put them.
  word carry = 0;
  for (std::uintptr_t i = offset; i < word_size; ++i) {
    carry |= static_cast<word>(from[i - offset]) << (8 * i);
  }
  const word* next = reinterpret_cast<const word*>(from + (word_size - offset));
  // Each round reads the aligned word that ends at most 8 bytes past the current position.
  while (count >= 2 * word_size) {
    const word following = *next++;
    *to++ = (carry >> low_shift) | (following << high_shift);
    carry = following;
    from += word_size;
    count -= word_size;
  }
  return count;
}

void copy_forward(void* destination, const void* source, std::size_t count) {
  auto* to = static_cast<byte*>(destination);
  auto* from = static_cast<const byte*>(source);
  if (count >= short_copy) {
    while (!word_aligned(to)) {
      *to++ = *from++;
      --count;
    }
    auto* to_words = reinterpret_cast<word*>(to);
    if (word_aligned(from)) {
      auto* from_words = reinterpret_cast<const word*>(from);
      count = copy_words_forward(to_words, from_words, count);
      from = reinterpret_cast<const byte*>(from_words);
    } else {
      count = copy_realigned_forward(to_words, from, count);
    }
    to = reinterpret_cast<byte*>(to_words);
  }
  copy_bytes_forward(to, from, count);
}

// Copies from the top down; words only when both pointers share their alignment.
void copy_backward(void* destination, const void* source, std::size_t count) {
  auto* to = static_cast<byte*>(destination) + count;
  auto* from = static_cast<const byte*>(source) + count;
  const bool same_alignment =
      ((reinterpret_cast<std::uintptr_t>(to) ^ reinterpret_cast<std::uintptr_t>(from)) &
       word_mask) == 0;
  if (count >= short_copy && same_alignment) {
    while (!word_aligned(to)) {
      *--to = *--from;
      --count;
    }
    auto* to_words = reinterpret_cast<word*>(to);
    auto* from_words = reinterpret_cast<const word*>(from);
    while (count >= word_size) {
      *--to_words = *--from_words;
      count -= word_size;
    }
    to = reinterpret_cast<byte*>(to_words);
    from = reinterpret_cast<const byte*>(from_words);
  }
  copy_bytes_backward(to, from, count);
}

}  // namespace

extern "C" {

void* RUNTIME_NAME(memcpy)(void* destination, const void* source, std::size_t count) {
  copy_forward(destination, source, count);
  return destination;
}

void* RUNTIME_NAME(memmove)(void* destination, const void* source, std::size_t count) {
  const auto to = reinterpret_cast<std::uintptr_t>(destination);
  const auto from = reinterpret_cast<std::uintptr_t>(source);
  // A forward copy reads every source byte before it writes over it unless the destination
  // starts inside the source.
  if (to - from >= count) {
    copy_forward(destination, source, count);
  } else {
    copy_backward(destination, source, count);
  }
  return destination;
}

void* RUNTIME_NAME(memset)(void* destination, int value, std::size_t count) {
  auto* to = static_cast<byte*>(destination);
  const auto fill = static_cast<byte>(value);
  if (count >= short_copy) {
    while (!word_aligned(to)) {
      *to++ = fill;
      --count;
    }
    const word pattern = 0x01010101u * fill;
    auto* to_words = reinterpret_cast<word*>(to);
    while (count >= 4 * word_size) {
      to_words[0] = pattern;
      to_words[1] = pattern;
      to_words[2] = pattern;
      to_words[3] = pattern;
      to_words += 4;
      count -= 4 * word_size;
    }
    while (count >= word_size) {
      *to_words++ = pattern;
      count -= word_size;
    }
    to = reinterpret_cast<byte*>(to_words);
  }
  while (count != 0) {
    *to++ = fill;
    --count;
  }
  return destination;
}

int RUNTIME_NAME(memcmp)(const void* left, const void* right, std::size_t count) {
  auto* a = static_cast<const byte*>(left);
  auto* b = static_cast<const byte*>(right);
  for (; count != 0; --count, ++a, ++b) {
    if (*a != *b) {
      return *a < *b ? -1 : 1;
    }
  }
  return 0;
}

void* RUNTIME_NAME(memchr)(const void* memory, int value, std::size_t count) {
  auto* at = static_cast<const byte*>(memory);
  const auto wanted = static_cast<byte>(value);
  for (; count != 0; --count, ++at) {
    if (*at == wanted) {
      return const_cast<byte*>(at);
    }
  }
  return nullptr;
}

}  // extern "C"
