#pragma once
// The dictionary window: the most recent output of the LZMA2 data.
//
// In whole_buffer mode the window is the caller's output from the last window reset on, so
// decoded bytes land in their final place and flushing only advances output_pos. In the
// window modes it is a ring buffer of the block's dictionary size, and every flush copies the
// new bytes out. A run writes only up to `limit`, which the LZMA2 layer sets from the output
// room and the chunk's remaining size.

#include <cstdint>

#include "code_paths.hpp"
#include "xz.hpp"

struct dictionary_window {
  std::uint8_t* buffer;
  std::uint32_t flushed;
  std::uint32_t position;
  std::uint32_t filled;
  std::uint32_t limit;
  std::uint32_t end;
  std::uint32_t dictionary_size;
  std::uint32_t dictionary_max;
  std::uint32_t allocated;
  xz_mode mode;
};

inline void window_reset(dictionary_window& window, const xz_io& io) {
  if (window.mode == xz_mode::whole_buffer) {
    window.buffer = io.output + io.output_pos;
    window.end = io.output_size - io.output_pos;
  }
  window.flushed = 0;
  window.position = 0;
  window.filled = 0;
  window.limit = 0;
}

KELVO_ALWAYS_INLINE void window_set_limit(dictionary_window& window, std::uint32_t most) {
  window.limit = window.end - window.position <= most ? window.end : window.position + most;
}

// Nothing in the image calls it: the symbol loop tests its own copy of the position.
KELVO_ALWAYS_INLINE bool window_has_space(const dictionary_window& window) {
  return window.position < window.limit;
}

// Nothing in the image calls it: the symbol loop reads behind its own copy of the position.
KELVO_ALWAYS_INLINE std::uint8_t window_byte_at(const dictionary_window& window,
                                                std::uint32_t distance) {
  if (window.filled == 0) return 0;
  std::uint32_t index = window.position - distance - 1;
  if (distance >= window.position) index += window.end;
  return window.buffer[index];
}

// Nothing in the image calls it: the symbol loop writes at its own copy of the position.
KELVO_ALWAYS_INLINE void window_put_byte(dictionary_window& window, std::uint8_t byte) {
  window.buffer[window.position++] = byte;
  if (window.filled < window.position) window.filled = window.position;
}

// Where a core may not load a word from an unaligned address, as in the image's form
// (code_paths.hpp), an 8-byte chunk is a call of its own, costlier than the bytes it moves:
// there a match is copied with one memmove when its source lies wholly behind it or ahead of it
// (the ring's wrap), else byte by byte.
inline constexpr bool chunked_match_copy = !image_code_paths;

// Copies the n > 0 bytes of a match in whole chunks of `chunk` bytes, the last of which may run
// past the match's end; only for whole_buffer mode, where what lies ahead of the position is
// output that the run writes later, never history, and only with the source at least `chunk`
// bytes back, so that no chunk reads what it writes. There is no tail of single bytes.
template <std::uint32_t chunk>
KELVO_ALWAYS_INLINE void copy_whole_chunks(std::uint8_t* to, const std::uint8_t* from,
                                           std::uint32_t n) {
  std::uint32_t copied = 0;
  do {
    __builtin_memcpy(to + copied, from + copied, chunk);
    copied += chunk;
  } while (copied < n);
}

// Copies as much of a match as fits before `limit`; length is what is left to copy. The copy
// must behave as a forward byte-by-byte copy, because with distance < length each byte
// written is read again later in the same copy (distance 0 repeats the last byte).
KELVO_ALWAYS_INLINE bool window_copy_match(dictionary_window& window, std::uint32_t& length,
                                           std::uint32_t distance) {
  const std::uint32_t room = window.limit - window.position;
  std::uint32_t n = room < length ? room : length;
  length -= n;
  std::uint32_t source = window.position - distance - 1;
  if (distance >= window.position) source += window.end;
  std::uint8_t* const buffer = window.buffer;
  std::uint32_t position = window.position;
  // Whole 8-byte chunks, as long as they stay below the run's limit: the bytes up to the
  // match's end are those of a forward byte-by-byte copy.
  if (chunked_match_copy && window.mode == xz_mode::whole_buffer && distance >= 7 &&
      window.limit - position >= ((n + 7) & ~7u)) {
    copy_whole_chunks<8>(buffer + position, buffer + source, n);
    position += n;
    n = 0;
  }
  while (n > 0) {
    // Only the ring wraps, and only in the source index.
    const std::uint32_t before_end = window.end - source;
    const std::uint32_t run = n < before_end ? n : before_end;
    std::uint8_t* to = buffer + position;
    const std::uint8_t* from = buffer + source;
    std::uint32_t left = run;
    // Eight bytes at a time give the same bytes as one at a time as long as no chunk reads
    // what it writes itself: the source is at least 8 bytes behind, or ahead (ring wrap).
    if (!chunked_match_copy) {
      if (left >= 16 && (from > to || static_cast<std::uint32_t>(to - from) >= left)) {
        __builtin_memmove(to, from, left);
        to += left;
        from += left;
        left = 0;
      }
    } else if (left >= 16 && (from > to || to - from >= 8)) {
      for (; left >= 8; left -= 8, to += 8, from += 8) __builtin_memmove(to, from, 8);
    }
    for (; left > 0; --left) *to++ = *from++;
    position += run;
    n -= run;
    source += run;
    if (source == window.end) source = 0;
  }
  window.position = position;
  if (window.filled < position) window.filled = position;
  return true;
}

inline std::uint32_t window_flush(dictionary_window& window, xz_io& io) {
  const std::uint32_t count = window.position - window.flushed;
  if (window.mode != xz_mode::whole_buffer) {
    if (window.position == window.end) window.position = 0;
    if (count != 0)
      __builtin_memcpy(io.output + io.output_pos, window.buffer + window.flushed, count);
  }
  window.flushed = window.position;
  io.output_pos += count;
  return count;
}

// Moves the bytes of a stored chunk through the window; left is what remains of the chunk.
inline void window_copy_stored(dictionary_window& window, xz_io& io, std::uint32_t& left) {
  while (left > 0 && io.input_pos < io.input_size && io.output_pos < io.output_size) {
    std::uint32_t n = io.input_size - io.input_pos;
    if (io.output_size - io.output_pos < n) n = io.output_size - io.output_pos;
    if (window.end - window.position < n) n = window.end - window.position;
    if (left < n) n = left;
    left -= n;
    __builtin_memmove(window.buffer + window.position, io.input + io.input_pos, n);
    window.position += n;
    if (window.filled < window.position) window.filled = window.position;
    if (window.mode != xz_mode::whole_buffer) {
      if (window.position == window.end) window.position = 0;
      __builtin_memmove(io.output + io.output_pos, io.input + io.input_pos, n);
    }
    window.flushed = window.position;
    io.output_pos += n;
    io.input_pos += n;
  }
}
