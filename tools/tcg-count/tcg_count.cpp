// tcg-count: a QEMU TCG plugin that counts guest instructions exactly and notes, for a few
// marked addresses, how many instructions ran before each was first executed.
//
//   qemu-system-arm ... -plugin libtcg-count.so,ARG,ARG,... -d plugin [-D LOGFILE]
//
// Arguments (numbers in C notation, 0x... for hexadecimal):
//   image=ADDR        where the boot image starts as loaded
//   anchor=OFFSET     image offset at which a moved copy of the image resumes
//   mark=NAME@OFFSET  an image offset, in the image as loaded and in any moved copy
//   at=NAME@ADDR      an absolute address
//   stop=NAME         end the run (status 0) when mark NAME is first executed
//   range=NAME@START-END  count the instructions executed at image offsets [START, END)
//   detail=NAME       also count range NAME's instructions one by one (4-byte instructions)
//   reads=NAME@OFFSET note the lowest and highest address that the instruction at this image
//                     offset reads or writes, and how often, for each image base it runs at
//
// The image may copy itself elsewhere before it decompresses the kernel, and where to is
// decided at run time. The plugin finds the copy itself: the instructions at image + anchor
// are recorded when they are first translated, and a translation block that starts at some
// other address with the same instruction words is taken as the copy's resume point, which
// gives the copy's base. Image offsets are then matched in every copy that has been seen.
// This relies only on the copy being byte-identical code entered at the anchor.
//
// Every instruction gets an inline 64-bit add: the counts are exact and repeatable, and do not
// depend on -icount. Output lines start with "tcg-count:"; QEMU prints them with -d plugin.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qemu_plugin_api.hpp"

extern "C" __attribute__((visibility("default"))) const int qemu_plugin_version = 1;

namespace {

struct mark {
  std::string name;
  bool image_relative;
  std::uint64_t value;  // image offset or absolute address
  std::uint64_t first_before = 0;
  std::uint64_t first_address = 0;
  std::uint64_t hits = 0;
};

// QEMU reports to plugins from its own exit handler, which may run after this library's static
// destructors: the containers are therefore never destroyed.
std::uint64_t executed;  // bumped inline before every guest instruction
std::vector<mark>& marks = *new std::vector<mark>;
std::vector<std::uint64_t>& image_bases = *new std::vector<std::uint64_t>;

struct range {
  std::string name;
  std::uint64_t start;  // image offsets
  std::uint64_t end;
  std::uint64_t executed = 0;
  std::vector<std::uint64_t> per_instruction;  // with detail=NAME: one counter per word
};
std::vector<range>& ranges = *new std::vector<range>;

// reads=NAME@OFFSET: the data addresses of one instruction, by the image base it ran at.
struct accesses {
  std::uint64_t base;
  std::uint64_t lowest = ~std::uint64_t{0};
  std::uint64_t highest = 0;
  std::uint64_t count = 0;
};
struct watch {
  std::string name;
  std::uint64_t offset;  // image offset
  std::vector<accesses> by_base;
};
std::vector<watch>& watches = *new std::vector<watch>;
bool have_image = false;
bool have_anchor = false;
std::uint64_t anchor_offset = 0;
std::vector<std::uint32_t>& anchor_words =
    *new std::vector<std::uint32_t>;  // the instructions at the anchor, as first translated
constexpr std::size_t anchor_words_wanted = 8;
constexpr std::size_t anchor_words_needed = 2;  // fewer would match too much
int stop_mark = -1;
std::vector<std::string>& detail_names = *new std::vector<std::string>;
bool reported = false;

void out(const std::string& line) { qemu_plugin_outs(("tcg-count: " + line + "\n").c_str()); }

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

void report() {
  if (reported) return;
  reported = true;
  out("instructions=" + std::to_string(executed));
  for (std::size_t i = 0; i < image_bases.size(); ++i) {
    out(std::string(i == 0 ? "image" : "image-copy") + "=" + hex(image_bases[i]));
  }
  for (const range& r : ranges) {
    out("range=" + r.name + " executed=" + std::to_string(r.executed));
    for (std::size_t i = 0; i < r.per_instruction.size(); ++i) {
      if (r.per_instruction[i] == 0) continue;
      out("detail=" + r.name + " offset=" + hex(r.start + 4 * i) +
          " executed=" + std::to_string(r.per_instruction[i]));
    }
  }
  for (const watch& w : watches) {
    if (w.by_base.empty()) out("reads=" + w.name + " executed=no");
    for (const accesses& a : w.by_base) {
      out("reads=" + w.name + " base=" + hex(a.base) + " lowest=" + hex(a.lowest) +
          " highest=" + hex(a.highest) + " count=" + std::to_string(a.count));
    }
  }
  for (const mark& m : marks) {
    if (m.hits == 0) {
      out("mark=" + m.name + " executed=no");
    } else {
      out("mark=" + m.name + " address=" + hex(m.first_address) +
          " before=" + std::to_string(m.first_before) + " hits=" + std::to_string(m.hits));
    }
  }
}

void at_exit(qemu_plugin_id_t, void*) { report(); }

// Runs before the marked instruction's inline add, so `executed` counts the instructions
// before it.
void on_mark(unsigned int, void* userdata) {
  const auto index = reinterpret_cast<std::uintptr_t>(userdata) >> 32;
  mark& m = marks[index];
  if (m.hits++ == 0) {
    m.first_before = executed;
    m.first_address = reinterpret_cast<std::uintptr_t>(userdata) & 0xFFFFFFFFu;
  }
  if (static_cast<int>(index) == stop_mark) {
    report();
    std::exit(0);
  }
}

void on_access(unsigned int, qemu_plugin_meminfo_t, std::uint64_t vaddr, void* userdata) {
  const auto key = reinterpret_cast<std::uintptr_t>(userdata);
  accesses& a = watches[key >> 16].by_base[key & 0xFFFF];
  a.lowest = vaddr < a.lowest ? vaddr : a.lowest;
  a.highest = vaddr > a.highest ? vaddr : a.highest;
  ++a.count;
}

// The watched instruction's record for the image base it lies at.
std::uintptr_t watch_key(std::size_t w, std::uint64_t base) {
  std::vector<accesses>& by_base = watches[w].by_base;
  std::size_t i = 0;
  while (i < by_base.size() && by_base[i].base != base) ++i;
  if (i == by_base.size()) by_base.push_back(accesses{base});
  return static_cast<std::uintptr_t>(w) << 16 | i;
}

std::uint32_t insn_word(const qemu_plugin_insn* insn) {
  std::uint32_t w = 0;
  const std::size_t size = qemu_plugin_insn_size(insn);
  std::memcpy(&w, qemu_plugin_insn_data(insn), size < 4 ? size : 4);
  return w;
}

bool is_known_anchor(std::uint64_t vaddr) {
  for (std::uint64_t base : image_bases) {
    if (base + anchor_offset == vaddr) return true;
  }
  return false;
}

void note_anchor(const qemu_plugin_tb* tb, std::size_t n) {
  for (std::size_t i = 0; i < n && anchor_words.empty(); ++i) {
    if (qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, i)) != image_bases[0] + anchor_offset) {
      continue;
    }
    for (std::size_t j = i; j < n && anchor_words.size() < anchor_words_wanted; ++j) {
      anchor_words.push_back(insn_word(qemu_plugin_tb_get_insn(tb, j)));
    }
  }
  if (anchor_words.size() < anchor_words_needed) return;
  const std::uint64_t start = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, 0));
  if (is_known_anchor(start)) return;
  const std::size_t k = n < anchor_words.size() ? n : anchor_words.size();
  if (k < anchor_words_needed) return;
  for (std::size_t j = 0; j < k; ++j) {
    if (insn_word(qemu_plugin_tb_get_insn(tb, j)) != anchor_words[j]) return;
  }
  image_bases.push_back(start - anchor_offset);
}

bool marked(const mark& m, std::uint64_t vaddr) {
  if (!m.image_relative) return m.value == vaddr;
  for (std::uint64_t base : image_bases) {
    if (base + m.value == vaddr) return true;
  }
  return false;
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  const std::size_t n = qemu_plugin_tb_n_insns(tb);
  if (have_anchor) note_anchor(tb, n);
  for (std::size_t i = 0; i < n; ++i) {
    qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const std::uint64_t vaddr = qemu_plugin_insn_vaddr(insn);
    for (std::size_t m = 0; m < marks.size(); ++m) {
      if (!marked(marks[m], vaddr)) continue;
      const std::uintptr_t userdata = static_cast<std::uintptr_t>(m) << 32 | (vaddr & 0xFFFFFFFFu);
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS,
                                             reinterpret_cast<void*>(userdata));
    }
    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &executed, 1);
    for (std::size_t w = 0; w < watches.size(); ++w) {
      for (std::uint64_t base : image_bases) {
        if (base + watches[w].offset != vaddr) continue;
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS,
                                         QEMU_PLUGIN_MEM_RW,
                                         reinterpret_cast<void*>(watch_key(w, base)));
      }
    }
    for (range& r : ranges) {
      for (std::uint64_t base : image_bases) {
        if (vaddr >= base + r.start && vaddr < base + r.end) {
          qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &r.executed,
                                                     1);
          const std::uint64_t word = (vaddr - base - r.start) / 4;
          if (word < r.per_instruction.size()) {
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                       &r.per_instruction[word], 1);
          }
          break;
        }
      }
    }
  }
}

bool parse_number(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

bool parse_mark(const std::string& text, bool image_relative) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0) return false;
  mark m;
  m.name = text.substr(0, at);
  m.image_relative = image_relative;
  if (!parse_number(text.substr(at + 1), m.value)) return false;
  marks.push_back(m);
  return true;
}

bool parse_watch(const std::string& text) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0) return false;
  watch w;
  w.name = text.substr(0, at);
  if (!parse_number(text.substr(at + 1), w.offset)) return false;
  watches.push_back(w);
  return true;
}

bool parse_range(const std::string& text) {
  const std::size_t at = text.find('@');
  const std::size_t dash = text.find('-', at);
  if (at == std::string::npos || at == 0 || dash == std::string::npos) return false;
  range r;
  r.name = text.substr(0, at);
  if (!parse_number(text.substr(at + 1, dash - at - 1), r.start) ||
      !parse_number(text.substr(dash + 1), r.end) || r.end <= r.start) {
    return false;
  }
  ranges.push_back(r);
  return true;
}

bool parse_argument(const std::string& arg, std::string& stop_name) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = arg.substr(0, eq);
  const std::string value = arg.substr(eq + 1);
  std::uint64_t number;
  if (key == "image" && parse_number(value, number)) {
    image_bases.assign(1, number);
    have_image = true;
    return true;
  }
  if (key == "anchor" && parse_number(value, anchor_offset)) return have_anchor = true;
  if (key == "mark") return parse_mark(value, true);
  if (key == "at") return parse_mark(value, false);
  if (key == "range") return parse_range(value);
  if (key == "reads") return parse_watch(value);
  if (key == "detail" && !value.empty()) {
    detail_names.push_back(value);
    return true;
  }
  if (key == "stop" && !value.empty()) {
    stop_name = value;
    return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                                          const qemu_info_t*,
                                                                          int argc, char** argv) {
  std::string stop_name;
  for (int i = 0; i < argc; ++i) {
    if (!parse_argument(argv[i], stop_name)) {
      std::fprintf(stderr, "tcg-count: bad argument '%s'\n", argv[i]);
      return -1;
    }
  }
  bool relative = false;
  for (const mark& m : marks) relative = relative || m.image_relative;
  if ((relative || have_anchor || !ranges.empty() || !watches.empty()) && !have_image) {
    std::fprintf(stderr, "tcg-count: image offsets need image=ADDR\n");
    return -1;
  }
  if (!stop_name.empty()) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].name == stop_name) stop_mark = static_cast<int>(i);
    }
    if (stop_mark < 0) {
      std::fprintf(stderr, "tcg-count: stop=%s names no mark\n", stop_name.c_str());
      return -1;
    }
  }
  for (const std::string& name : detail_names) {
    bool found = false;
    for (range& r : ranges) {
      if (r.name != name) continue;
      r.per_instruction.assign((r.end - r.start + 3) / 4, 0);
      found = true;
    }
    if (!found) {
      std::fprintf(stderr, "tcg-count: detail=%s names no range\n", name.c_str());
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_exit, nullptr);
  return 0;
}
