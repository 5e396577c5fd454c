// A model of where clean_dcache_by_reading reads, run over every layout that the boot-loader
// path allows, with this image's own offsets. No emulator here models caches, so this is the
// proof that the reads stay off the lines that must reach memory: a read that hits a dirty
// line evicts nothing, and the invalidation after the reads drops that line.
//
// The routine runs twice on the cores that clean by reading (SA-110, SA-1100, SA-1110,
// Marvell 0x69x, ARMv4T and ARMv5TE): in the image as loaded, over the copy that
// move_image_up has just written (the copy, with its zero-filled area, stack and heap, must
// not be read), and in the image that decompressed the kernel, over the kernel. Its window is
// size bytes (every size the cache type register can give, and 64 KiB without one); the model
// takes the window's rule from the routine's own code where it can (the pc it reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "built_image_test.hpp"
#include "startup/image_layout.h"

namespace kelvo::test {
namespace {

constexpr std::uint32_t overlap_margin = decompressor_heap_size + flat_section_table_size;
constexpr std::uint32_t line_alignment = 64;
constexpr std::uint32_t largest_window = 0x30000;

// 0x400 << field, half as much again with the M bit; 64 KiB without a cache type register.
std::vector<std::uint32_t> window_sizes() {
  std::vector<std::uint32_t> sizes{0x10000};
  for (std::uint32_t field = 0; field < 8; ++field) {
    sizes.push_back(0x400u << field);
    sizes.push_back((0x400u << field) + (0x200u << field));
  }
  return sizes;
}

struct range {
  std::uint32_t start;
  std::uint32_t end;  // exclusive
  bool overlaps(const range& other) const { return start < other.end && other.start < end; }
  bool inside(const range& other) const { return other.start <= start && end <= other.end; }
};

enum class rule { at_its_code, off_the_range };

// The window of one call: the routine's code at `pc` (what `mov rX, pc` reads), cleaning
// [start, end) for a kernel at kdest.
range reading_window(rule r, std::uint32_t pc, std::uint32_t size, range cleaned,
                     std::uint32_t kdest) {
  const std::uint32_t at_code = pc & ~(line_alignment - 1);
  const range from_code{at_code, at_code + size};
  if (r == rule::at_its_code) return from_code;
  const bool reaches =
      cleaned.start - at_code < size || at_code - cleaned.start < cleaned.end - cleaned.start;
  if (!reaches || cleaned.start < size) return from_code;
  const std::uint32_t below = (cleaned.start - size) & ~(line_alignment - 1);
  if (below < kdest - kernel_offset) return from_code;
  return {below, below + size};
}

class CleanByReading : public built_image_test {
 protected:
  static std::uint32_t at(const char* name) { return elf().address(name); }

  // The offset of the pc that the routine reads for its window: its `mov rX, pc` plus 8.
  static std::uint32_t window_pc_offset() {
    const std::uint32_t routine = at("clean_dcache_by_reading");
    const std::uint32_t size = elf().symbol("clean_dcache_by_reading").size;
    for (std::uint32_t a = routine; a < routine + size; a += 4)
      if ((image().word(a) & 0xFFFF0FFFu) == 0xE1A0000Fu) return a + 8;
    ADD_FAILURE() << "clean_dcache_by_reading reads no pc";
    return routine;
  }

  // Every layout that makes the image move, and both calls in each; the failures found.
  static std::vector<std::string> problems(rule r) {
    const std::uint32_t block_offset = at("check_overlap") & ~31u;
    const std::uint32_t adjust = at("adjust_got_words");
    const std::uint32_t pc = window_pc_offset();
    const std::uint32_t image_end = at("image_end");
    const std::uint32_t stack_top = at("startup_stack_top");
    const std::uint32_t heap_end = at("decompressor_heap_end");
    std::vector<std::string> found;
    auto fail = [&](const std::string& what, std::uint32_t load, std::uint32_t kernel_end,
                    std::uint32_t size, range window) {
      if (found.size() < 8) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s: image at %#x, kernel end %#x, window %#x bytes at %#x", what.c_str(),
                      load, kernel_end, size, window.start);
        found.emplace_back(text);
      } else if (found.size() == 8) {
        found.emplace_back("...");
      }
    };
    // The memory base is 2 MiB-aligned (a device tree's) or 128 MiB-aligned (the guess);
    // the kernel goes 0x8000 above it, and the image may lie at any multiple of 4.
    const std::uint32_t base = 0x40000000;
    const std::uint32_t kdest = base + kernel_offset;
    for (const std::uint32_t size : window_sizes()) {
      for (std::uint32_t image_base = base + 0x100000; image_base <= base + 0x1000000;
           image_base += 0x700000) {
        for (std::uint32_t residue = 0; residue < move_alignment; residue += 4) {
          const std::uint32_t load = image_base + residue;
          const std::uint32_t block = load + block_offset;
          // The kernel's end from just above adjust_got_words until the copy lies
          // beyond every window from the routine's code (past that nothing changes).
          const std::uint32_t last_end = load + pc + size + move_headroom;
          for (std::uint32_t kernel_end = load + adjust + 1; kernel_end <= last_end;
               kernel_end += 64) {
            if (kernel_end - kdest < size) continue;  // the window's own premise
            const std::uint32_t place = (kernel_end + move_headroom) & ~(move_alignment - 1);
            const std::uint32_t distance = place - block;
            const range copy{place, load + heap_end + distance};
            const range known_ram{base, copy.end};
            // In the image as loaded, over the copy and its room.
            const range cleaned{place, load + stack_top + distance};
            const range first = reading_window(r, load + pc, size, cleaned, kdest);
            if (first.overlaps(copy))
              fail("after the move, the reads reach the copy", load, kernel_end, size, first);
            if (!first.inside(known_ram))
              fail("after the move, the reads leave RAM", load, kernel_end, size, first);
            // In the copy, over the decompressed kernel.
            const range kernel{kdest, kernel_end};
            const range second = reading_window(r, load + pc + distance, size, kernel, kdest);
            if (second.overlaps(kernel))
              fail("after decompression, the reads reach the kernel", load, kernel_end, size,
                   second);
            if (!second.inside(range{place, load + image_end + distance}))
              fail("after decompression, the reads leave the copy", load, kernel_end, size, second);
          }
          // Not moved: the kernel above the image (at the overlap test's threshold
          // and beyond), or ending at or below adjust_got_words.
          const std::uint32_t above = load + stack_top + overlap_margin;
          for (const range kernel :
               {range{above, above + 0x10000}, range{above + 0x40000, above + 0x1000000},
                range{load + adjust - 0x10000, load + adjust}}) {
            const range window = reading_window(r, load + pc, size, kernel, kernel.start);
            if (window.overlaps(kernel))
              fail("in place, the reads reach the kernel", load, kernel.end, size, window);
            if (!window.inside(range{load, load + image_end}))
              fail("in place, the reads leave the image", load, kernel.end, size, window);
          }
        }
      }
    }
    return found;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

// The image must be large enough for the largest window from the routine's code up, as the
// routine assumes.
TEST_F(CleanByReading, LargestWindowFromItsCodeStaysInsideTheImage) {
  EXPECT_LE((window_pc_offset() & ~(line_alignment - 1)) + largest_window, at("image_end"));
}

TEST_F(CleanByReading, ReadsStayOffTheLinesThatMustReachMemory) {
  const auto found = problems(rule::off_the_range);
  EXPECT_TRUE(found.empty()) << joined(found);
}

// The model has teeth: reading from the routine's code whatever the layout reaches into the
// copy whenever the image moves less than a window's size.
TEST_F(CleanByReading, ReadingAtItsCodeReachesTheCopyAfterAShortMove) {
  const auto found = problems(rule::at_its_code);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found.front().find("reach the copy"), std::string::npos) << joined(found);
}

}  // namespace
}  // namespace kelvo::test
