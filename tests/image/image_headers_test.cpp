// The front of the image as a boot loader and as the UEFI firmware read it: the boot header,
// the PE/COFF header and the extension table.
#include <gtest/gtest.h>

#include "built_image_test.hpp"

namespace kelvo::test {
namespace {

// Has no state of its own: the tests read fields at fixed offsets in the image and compare them
// with constants, with the link's symbols or with each other. The boot header ends at 0x40, where
// the PE header starts; the section headers end at 0x138, and padding fills the rest up to the
// code at 0x1000.
class ImageHeaders : public built_image_test {};

// The first word serves two readers: stored little-endian, 0xE2255A4D is the bytes 4D 5A 25 E2,
// which begin with the "MZ" of a PE file, and it is also an ARM instruction that is harmless to
// run.
TEST_F(ImageHeaders, EntryWordsRunThroughToTheBranchWithoutTouchingR0ToR2) {
  EXPECT_EQ(image().byte(0), 'M');
  EXPECT_EQ(image().byte(1), 'Z');
  EXPECT_EQ(image().word(0x00), 0xE2255A4Du);  // eor r5, r5, #0x4D000
  // The same exclusive-or a second time gives r5 its old value back, so the pair has no lasting
  // effect.
  EXPECT_EQ(image().word(0x04), 0xE2255A4Du);
  // Six words that change nothing fill 0x08 to 0x1F and keep the branch at 0x20, with the magic
  // number right behind it at 0x24.
  for (std::uint32_t at = 0x08; at < 0x20; at += 4)
    EXPECT_EQ(image().word(at), 0xE1A00000u) << "at " << at;  // mov r0, r0
  EXPECT_EQ(image().word(0x20), 0xEA0003F6u);
  // The branch counts from its own address plus 8: 0x3F6 * 4 = 0xFD8, and 0x20 + 8 + 0xFD8 =
  // 0x1000.
  EXPECT_EQ(branch_target(image().word(0x20), 0x20), 0x1000u);
  EXPECT_EQ(elf().address("boot_entry"), 0x1000u);
}

TEST_F(ImageHeaders, BootHeaderFields) {
  struct field {
    std::uint32_t offset;
    std::uint32_t expected;
    const char* name;
  };
  // image_start is 0 because the image is linked there. The word at 0x3C is also where a PE loader
  // looks for the offset of the PE signature, so it must agree with the header checked at 0x40.
  const field fields[] = {
      {0x24, 0x016F2818u, "boot_magic"},
      {0x28, 0, "image_start"},
      {0x2C, elf().address("image_end"), "image_end"},
      {0x30, 0x04030201u, "endian_marker"},
      {0x34, 0x45454545u, "extension_magic"},
      {0x38, elf().address("extension_table"), "extension_offset"},
      {0x3C, 0x40, "pe_header_offset"},
  };
  for (const auto& f : fields) EXPECT_EQ(image().word(f.offset), f.expected) << f.name;
}

TEST_F(ImageHeaders, FileEndsExactlyAtImageEnd) {
  const std::uint32_t image_end = image().word(0x2C);
  EXPECT_EQ(image().size(), image_end);
  // 0x200 is the FileAlignment that the PE header declares.
  EXPECT_EQ(image_end % 0x200, 0u);
}

TEST_F(ImageHeaders, PeHeaderFields) {
  const std::uint32_t code_start = elf().address("code_section_start");
  const std::uint32_t code_size = elf().address("code_section_end") - code_start;
  const std::uint32_t data_start = elf().address("data_section_start");
  const std::uint32_t image_end = elf().address("image_end");
  const std::uint32_t size_of_image = image().word(0x90);
  // Derived from the image's own SizeOfImage, so PeHeaderFields shows only that the fields agree
  // with one another, and 0x90 is absent from its list. SizeOfImageAndDataSectionReachTheHeapsEnd
  // ties the value to the link.
  const std::uint32_t data_virtual_size = size_of_image - data_start;
  struct field {
    std::uint32_t offset;
    int width;
    std::uint32_t expected;
    const char* name;
  };
  // The sizes depend on each other: the optional header starts at 0x58, and 0x58 + 0x90 = 0xE8 is
  // the first section header. Two headers of 0x28 bytes then end at 0x138. In both sections the
  // virtual address equals the file offset, which keeps symbol values usable as offsets.
  const field fields[] = {
      {0x40, 4, 0x00004550u, "Signature \"PE\\0\\0\""},
      {0x44, 2, 0x01C2, "Machine"},
      {0x46, 2, 2, "NumberOfSections"},
      {0x48, 4, 0, "TimeDateStamp"},
      {0x4C, 4, 0, "PointerToSymbolTable"},
      {0x50, 4, 0, "NumberOfSymbols"},
      {0x54, 2, 0x90, "SizeOfOptionalHeader"},
      {0x56, 2, 0x0306, "Characteristics"},
      {0x58, 2, 0x010B, "Magic"},
      {0x5A, 1, 2, "MajorLinkerVersion"},
      {0x5B, 1, 20, "MinorLinkerVersion"},
      {0x5C, 4, code_size, "SizeOfCode"},
      {0x60, 4, data_virtual_size, "SizeOfInitializedData"},
      {0x64, 4, 0, "SizeOfUninitializedData"},
      {0x68, 4, elf().address("image_entry"), "AddressOfEntryPoint"},
      {0x6C, 4, 0x1000, "BaseOfCode"},
      {0x70, 4, data_start, "BaseOfData"},
      {0x74, 4, 0, "ImageBase"},
      {0x78, 4, 0x1000, "SectionAlignment"},
      {0x7C, 4, 0x200, "FileAlignment"},
      {0x80, 4, 0, "OperatingSystemVersion"},
      {0x84, 2, 3, "MajorImageVersion"},
      {0x86, 2, 0, "MinorImageVersion"},
      {0x88, 4, 0, "SubsystemVersion"},
      {0x8C, 4, 0, "Win32VersionValue"},
      {0x94, 4, 0x1000, "SizeOfHeaders"},
      {0x98, 4, 0, "CheckSum"},
      {0x9C, 2, 10, "Subsystem"},
      {0x9E, 2, 0, "DllCharacteristics"},
      {0xA0, 4, 0, "SizeOfStackReserve"},
      {0xA4, 4, 0, "SizeOfStackCommit"},
      {0xA8, 4, 0, "SizeOfHeapReserve"},
      {0xAC, 4, 0, "SizeOfHeapCommit"},
      {0xB0, 4, 0, "LoaderFlags"},
      {0xB4, 4, 6, "NumberOfRvaAndSizes"},
      // .text section header
      {0xE8, 4, 0x7865742Eu, "\".tex\""},
      {0xEC, 4, 0x00000074u, "\"t\\0\\0\\0\""},
      {0xF0, 4, code_size, ".text VirtualSize"},
      {0xF4, 4, code_start, ".text VirtualAddress"},
      {0xF8, 4, code_size, ".text SizeOfRawData"},
      {0xFC, 4, code_start, ".text PointerToRawData"},
      {0x100, 4, 0, ".text PointerToRelocations"},
      {0x104, 4, 0, ".text PointerToLinenumbers"},
      {0x108, 4, 0, ".text relocation and line-number counts"},
      {0x10C, 4, 0x60000020u, ".text Characteristics"},
      // .data section header
      {0x110, 4, 0x7461642Eu, "\".dat\""},
      {0x114, 4, 0x00000061u, "\"a\\0\\0\\0\""},
      {0x118, 4, data_virtual_size, ".data VirtualSize"},
      {0x11C, 4, data_start, ".data VirtualAddress"},
      {0x120, 4, image_end - data_start, ".data SizeOfRawData"},
      {0x124, 4, data_start, ".data PointerToRawData"},
      {0x128, 4, 0, ".data PointerToRelocations"},
      {0x12C, 4, 0, ".data PointerToLinenumbers"},
      {0x130, 4, 0, ".data relocation and line-number counts"},
      {0x134, 4, 0xC0000040u, ".data Characteristics"},
      {0x138, 4, 0xE320F000u, "padding"},
      {0x13C, 4, 0xE320F000u, "padding"},
  };
  for (const auto& f : fields) {
    // A width other than 4 or 2 is read as a single byte.
    const std::uint32_t got = f.width == 4   ? image().word(f.offset)
                              : f.width == 2 ? image().half(f.offset)
                                             : image().byte(f.offset);
    EXPECT_EQ(got, f.expected) << f.name << " at " << std::hex << f.offset;
  }
  // The six directories declared by NumberOfRvaAndSizes, at 8 bytes each, fill 0x30 bytes from
  // 0xB8 up to the section headers.
  for (std::uint32_t at = 0xB8; at < 0xE8; at += 4)
    EXPECT_EQ(image().word(at), 0u) << "data directory word at " << std::hex << at;
  // ASSERT stops at the first stray byte; with EXPECT, misplaced code here could report up to 3776
  // failures.
  for (std::uint32_t at = 0x140; at < 0x1000; ++at)
    ASSERT_EQ(image().byte(at), 0u) << "header padding at " << std::hex << at;
}

TEST_F(ImageHeaders, PeSectionsFollowEachOtherAndTheFile) {
  const std::uint32_t text_va = image().word(0xF4), text_size = image().word(0xF0);
  const std::uint32_t data_va = image().word(0x11C);
  // No gap and no overlap: .data starts at the address where .text ends.
  EXPECT_EQ(text_va + text_size, data_va);
  EXPECT_EQ(data_va % 0x1000, 0u);
  // The firmware refuses a file shorter than the last section's raw data.
  EXPECT_EQ(image().word(0x124) + image().word(0x120), image().size());
  // The entry point is ARM code (even) inside the code section.
  const std::uint32_t entry = image().word(0x68);
  EXPECT_EQ(entry % 4, 0u);
  EXPECT_GE(entry, text_va);
  EXPECT_LT(entry, text_va + text_size);
}

// Under UEFI the heap is written after boot services are gone: it must lie in memory that the
// firmware reserved for the image (SizeOfImage) inside the writable section.
TEST_F(ImageHeaders, SizeOfImageAndDataSectionReachTheHeapsEnd) {
  const std::uint32_t heap_end = elf().address("decompressor_heap_end");
  const std::uint32_t data_va = image().word(0x11C), data_vs = image().word(0x118);
  const std::uint32_t size_of_image = image().word(0x90);
  EXPECT_GE(data_va + data_vs, heap_end);
  EXPECT_EQ(size_of_image, data_va + data_vs);
  EXPECT_EQ(size_of_image % 0x200, 0u);
  // With the multiple of 0x200 above, this makes SizeOfImage the heap's end rounded up and no
  // more: an end of 0x12345 would give 0x12400, a difference of 0xBB. A size below the heap's end
  // wraps to a huge unsigned number and fails too.
  EXPECT_LT(size_of_image - heap_end, 0x200u);
  EXPECT_EQ(image().word(0x60), data_vs);
}

TEST_F(ImageHeaders, ExtensionTableWalkedAsABootLoaderWould) {
  ASSERT_EQ(image().word(0x34), 0x45454545u);
  std::uint32_t at = image().word(0x38);
  ASSERT_EQ(at % 4, 0u);
  int entries = 0;
  // An entry starts with its length in words, that word included; a zero length ends the table.
  while (const std::uint32_t words = image().word(at)) {
    ASSERT_GE(words, 2u);
    // Bounds the walk when the end word is missing: the sixteenth entry fails the test.
    ASSERT_LT(++entries, 16) << "no end word";
    ASSERT_EQ(words, 6u);
    EXPECT_EQ(image().word(at + 4), 0x42575851u);  // "QXWB"
    // The entry holds the offset of the size word and not the size, so a loader has to follow it
    // into the image. The value found there must be the length of the kernel file the image was
    // built from.
    const std::uint32_t size_word_offset = image().word(at + 8);
    EXPECT_EQ(size_word_offset, elf().address("payload_size_word"));
    const std::uint32_t kernel_size = image().byte(size_word_offset) |
                                      image().byte(size_word_offset + 1) << 8 |
                                      image().byte(size_word_offset + 2) << 16 |
                                      std::uint32_t(image().byte(size_word_offset + 3)) << 24;
    EXPECT_EQ(kernel_size, read_file(KELVO_TEST_KERNEL).size());
    EXPECT_EQ(image().word(at + 12), elf().address("kelvo_payload_bss_size"));
    EXPECT_EQ(image().word(at + 16), 0x8000u);
    EXPECT_EQ(image().word(at + 20), 0x10000u);
    // Moves on by the entry's own length, 6 * 4 = 24 bytes, to the next length word.
    at += words * 4;
  }
  // Needed because a table that begins with the end word would skip the loop and all its checks.
  EXPECT_EQ(entries, 1);
  // The table opens the read-only data, right after the code.
  EXPECT_EQ(image().word(0x38), elf().address("extension_table"));
}

}  // namespace
}  // namespace kelvo::test
