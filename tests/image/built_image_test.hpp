// The fixture of the tests that read the built image and its ELF file: both are read once per
// test suite, not once per test, since the image is several megabytes.
#pragma once

#include <gtest/gtest.h>

#include "elf_image.hpp"

namespace kelvo::test {

class built_image_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new image_file(KELVO_TEST_IMAGE);
    elf_ = new elf_file(KELVO_TEST_ELF);
  }
  static void TearDownTestSuite() {
    delete image_;
    delete elf_;
    image_ = nullptr;
    elf_ = nullptr;
  }
  static const image_file& image() { return *image_; }
  static const elf_file& elf() { return *elf_; }

 private:
  static inline image_file* image_ = nullptr;
  static inline elf_file* elf_ = nullptr;
};

}  // namespace kelvo::test
