// The run-time ABI's memory entries (aeabi_memory.cpp): each takes its arguments in the ABI's
// order, the count before the value for memset.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/runtime.hpp"

namespace {

TEST(AeabiMemory, EntriesTakeTheRunTimeAbiArgumentOrder) {
  unsigned char from[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  alignas(8) unsigned char to[12] = {};

  runtime___aeabi_memcpy(to, from, 5);
  EXPECT_EQ(std::memcmp(to, from, 5), 0);
  runtime___aeabi_memcpy8(to, from, 12);
  EXPECT_EQ(std::memcmp(to, from, 12), 0);

  runtime___aeabi_memset(to, 3, 0x77);  // count, then value
  EXPECT_EQ(to[0], 0x77);
  EXPECT_EQ(to[2], 0x77);
  EXPECT_EQ(to[3], 4);
  runtime___aeabi_memset4(to, 8, 0x11);
  EXPECT_EQ(to[7], 0x11);
  EXPECT_EQ(to[8], 9);

  runtime___aeabi_memclr(to, 2);
  EXPECT_EQ(to[1], 0);
  EXPECT_EQ(to[2], 0x11);
  runtime___aeabi_memclr8(to, 12);
  EXPECT_EQ(to[11], 0);

  runtime___aeabi_memmove(from + 1, from, 4);
  const unsigned char moved[] = {1, 1, 2, 3, 4, 6};
  EXPECT_EQ(std::memcmp(from, moved, sizeof moved), 0);
}

}  // namespace
