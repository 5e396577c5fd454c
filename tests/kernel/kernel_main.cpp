// The test kernel: it reports what the boot image handed over, checks what it can check on its
// own (registers it must receive, caches and MMU off, every byte of its image as built), and
// ends the QEMU run with exit code 0 only when all of that holds. What depends on the board
// (addresses, machine number, where the tree lies) is left to the runner, which knows what
// each board passes.
#include <cstddef>
#include <cstdint>

#include "crc32.hpp"
#include "failure_list.hpp"
#include "fdt_reader.hpp"
#include "report.hpp"
#include "semihosting.hpp"
#include "startup/image_layout.h"
#include "startup/system_registers.h"
#include "uefi_report.hpp"

#pragma GCC visibility push(hidden)

namespace {

// Built by kernel_entry on the stack, in this order.
struct entry_record {
  std::uint32_t r0;
  std::uint32_t r1;
  std::uint32_t r2;
  std::uint32_t cpsr;
  std::uint32_t entry;  // run address of the kernel's first byte
  std::uint32_t control;  // SCTLR, or HSCTLR when entered in Hyp mode
};
static_assert(sizeof(entry_record) == 24);

// The kernel's header words (entry.S), by their offset from its first byte.
constexpr std::uint32_t header_size_offset = 8;
constexpr std::uint32_t header_crc_offset = 12;
constexpr std::uint32_t header_end = 16;
// A size word outside this range is itself proof of damage; no CRC is computed over it.
constexpr std::uint32_t largest_image = 64u << 20;

// The entry record's control register is HSCTLR in Hyp mode: M and C are the same bits there.
static_assert(sctlr_m == hsctlr_m && sctlr_c == hsctlr_c);

constexpr std::uint32_t atag_core = 0x54410001;

// Where the boot image puts its copy when it moves out of the kernel's way: move_headroom
// above the kernel's end, or above the end of the tree or the RAM disk where the copy would
// have lain on them, rounded down to move_alignment. The kernel reports the words it finds at
// each of these places (prefix "copy", "dtb_copy", "initrd_copy"); the runner compares them
// with the image file to tell whether, and where, the image moved.
constexpr std::size_t image_copy_words = 4;

std::uint32_t read_word(std::uint32_t address) {
  return *reinterpret_cast<const volatile std::uint32_t*>(address);
}

const char* mode_name(std::uint32_t mode) {
  switch (mode) {
    case mode_usr: return "usr";
    case mode_fiq: return "fiq";
    case mode_irq: return "irq";
    case mode_svc: return "svc";
    case mode_mon: return "mon";
    case mode_abt: return "abt";
    case mode_hyp: return "hyp";
    case mode_und: return "und";
    case mode_sys: return "sys";
    default: return "unknown";
  }
}

// CRC32 of the whole image with the stored CRC word counted as zero: the value the finishing
// step stored in that word.
std::uint32_t image_crc(const std::uint8_t* image, std::uint32_t size) {
  constexpr std::uint8_t zero_word[4] = {};
  std::uint32_t crc = crc32::update(image, header_crc_offset, 0);
  crc = crc32::update(zero_word, sizeof zero_word, crc);
  return crc32::update(image + header_end, size - header_end, crc);
}

void report_copy_place(const char* address_key, const char* words_key, std::uint32_t end) {
  const std::uint32_t copy = (end + move_headroom) & ~(move_alignment - 1);
  std::uint32_t words[image_copy_words];
  for (std::size_t i = 0; i < image_copy_words; ++i) {
    words[i] = read_word(copy + 4 * i);
  }
  report_hex(address_key, copy);
  report_hex_list(words_key, words, image_copy_words);
}

// A "/chosen" address of one cell or two.
bool chosen_address(const fdt_tree& tree, const char* name, std::uint64_t& value) {
  const fdt_property property = fdt_find_property(tree, "/chosen", name);
  if (!property.found || (property.length != 4 && property.length != 8)) {
    return false;
  }
  value = fdt_read_cells(property.value, property.length / 4);
  return true;
}

// The RAM disk that the tree names: where it lies and the CRC32 of its bytes, which the
// runner compares with the file it gave QEMU.
void report_ram_disk(const fdt_tree& tree) {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (!chosen_address(tree, "linux,initrd-start", start) ||
      !chosen_address(tree, "linux,initrd-end", end) || end <= start || end >> 32 != 0) {
    return;
  }
  const auto first = static_cast<std::uint32_t>(start);
  const auto last = static_cast<std::uint32_t>(end);
  report_hex("initrd_start", first);
  report_hex("initrd_end", last);
  report_hex("initrd_crc",
             crc32::update(reinterpret_cast<const std::uint8_t*>(first), last - first, 0));
  report_copy_place("initrd_copy_addr", "initrd_copy_words", last);
}

void report_text_property(const fdt_tree& tree, const char* path, const char* name,
                          const char* key) {
  const fdt_property property = fdt_find_property(tree, path, name);
  if (!property.found) {
    return;
  }
  // Strings end in a NUL that is not part of the value.
  std::uint32_t length = property.length;
  if (length != 0 && property.value[length - 1] == 0) {
    --length;
  }
  report_quoted(key, reinterpret_cast<const char*>(property.value), length);
}

void report_parameters(const entry_record& record, failure_list& failures) {
  fdt_tree tree;
  switch (fdt_open(record.r2, tree)) {
    case fdt_open_result::not_a_tree: report_word("dtb", "no"); break;
    case fdt_open_result::invalid:
      report_word("dtb", "invalid");
      add_failure(failures, "dtb");
      break;
    case fdt_open_result::valid: {
      report_word("dtb", "yes");
      report_hex("dtb_size", tree.total_size);
      report_text_property(tree, "/", "model", "model");
      const fdt_memory_region memory = fdt_first_memory_region(tree);
      if (memory.found) {
        report_line line;
        line_begin(line, "memory");
        line_append_hex(line, static_cast<std::uint32_t>(memory.base));
        line_append_text(line, ",");
        line_append_hex(line, static_cast<std::uint32_t>(memory.size));
        line_print(line);
      }
      report_text_property(tree, "/chosen", "bootargs", "bootargs");
      report_copy_place("dtb_copy_addr", "dtb_copy_words", record.r2 + tree.total_size);
      report_ram_disk(tree);
      report_uefi(tree, record.entry, record.r2, failures);
      break;
    }
  }
  const bool aligned = record.r2 != 0 && (record.r2 & 3) == 0;
  report_word("atags", aligned && read_word(record.r2 + 4) == atag_core ? "yes" : "no");
}

}  // namespace

extern "C" [[noreturn]] void kernel_main(const entry_record* record_pointer) {
  const entry_record& record = *record_pointer;
  failure_list failures{};

  report_hex("entry", record.entry);
  report_hex("r0", record.r0);
  report_hex("r1", record.r1);
  report_hex("r2", record.r2);
  report_hex("cpsr", record.cpsr);
  const std::uint32_t mode = record.cpsr & mode_mask;
  report_word("mode", mode_name(mode));
  report_hex("sctlr", record.control);
  const bool mmu_on = (record.control & sctlr_m) != 0;
  const bool dcache_on = (record.control & sctlr_c) != 0;
  report_word("mmu", mmu_on ? "on" : "off");
  report_word("dcache", dcache_on ? "on" : "off");
  if (record.r0 != 0) {
    add_failure(failures, "r0");
  }
  if (mode != mode_svc && mode != mode_hyp) {
    add_failure(failures, "mode");
  }
  if (mmu_on) {
    add_failure(failures, "mmu");
  }
  if (dcache_on) {
    add_failure(failures, "dcache");
  }

  const auto* image = reinterpret_cast<const std::uint8_t*>(record.entry);
  const std::uint32_t size = read_word(record.entry + header_size_offset);
  report_hex("size", size);
  const bool crc_ok = size >= header_end && size <= largest_image &&
                      image_crc(image, size) == read_word(record.entry + header_crc_offset);
  report_word("crc", crc_ok ? "ok" : "bad");
  if (!crc_ok) {
    add_failure(failures, "crc");
  }

  report_copy_place("copy_addr", "copy_words", record.entry + size);
  report_parameters(record, failures);

  if (failures.length == 0) {
    report_word("result", "pass");
    semihosting::exit_extended(0);
  }
  report_line line;
  line_begin(line, "result");
  line_append_text(line, "fail reason=");
  line_append_text(line, failures.text);
  line_print(line);
  semihosting::exit_extended(1);
}

#pragma GCC visibility pop
