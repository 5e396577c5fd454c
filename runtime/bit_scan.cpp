// Counting leading and trailing zero bits, for the compiler's __builtin_clz and
// __builtin_ctz: ARMv4 has no CLZ, so code built for it calls these instead.
//
// A binary search, five halving steps, each a compare and two conditional instructions on
// ARM: no table, no loop. A zero word has 32 zeros either way, as the CLZ instruction says;
// the builtins leave that case undefined, so no caller relies on it, but it must not loop or
// read out of bounds. Nothing here may use __builtin_clz or __builtin_ctz, which would call
// back into this file.
#include "runtime/runtime.hpp"

#include <cstdint>

extern "C" {

int RUNTIME_NAME(__clzsi2)(std::uint32_t value) {
  if (value == 0) {
    return 32;
  }
  int count = 0;
  if (value < 0x10000u) {
    count += 16;
    value <<= 16;
  }
  if (value < 0x1000000u) {
    count += 8;
    value <<= 8;
  }
  if (value < 0x10000000u) {
    count += 4;
    value <<= 4;
  }
  if (value < 0x40000000u) {
    count += 2;
    value <<= 2;
  }
  if (value < 0x80000000u) {
    count += 1;
  }
  return count;
}

int RUNTIME_NAME(__ctzsi2)(std::uint32_t value) {
  if (value == 0) {
    return 32;
  }
  int count = 0;
  if ((value & 0xFFFFu) == 0) {
    count += 16;
    value >>= 16;
  }
  if ((value & 0xFFu) == 0) {
    count += 8;
    value >>= 8;
  }
  if ((value & 0xFu) == 0) {
    count += 4;
    value >>= 4;
  }
  if ((value & 0x3u) == 0) {
    count += 2;
    value >>= 2;
  }
  if ((value & 0x1u) == 0) {
    count += 1;
  }
  return count;
}

}  // extern "C"
