// The stack protector's pieces: a guard that a zeroed stack slot does not match, and a
// failure that halts through report_buffer_overflow.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "tests/runtime/halt_stubs.hpp"

namespace {

TEST(StackProtector, GuardIsNotZero) { EXPECT_NE(runtime___stack_chk_guard, 0u); }

TEST(StackProtector, FailureHaltsWithTheOverflowReport) {
  EXPECT_EXIT(runtime___stack_chk_fail(), testing::ExitedWithCode(runtime_test::halted_exit_code),
              "detected buffer overflow");
}

}  // namespace
