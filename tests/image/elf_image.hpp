// Reads the built boot image and its ELF file for the layout tests: the image's bytes, and the
// link's symbols by name. The image is linked at 0 and every loaded part has file offset =
// address, so a symbol's value is also its offset in the image file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::test {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct elf_symbol {
  std::string name;
  std::uint32_t value;
  std::uint32_t size;
  std::uint16_t section;
};

class elf_file {
 public:
  explicit elf_file(const std::string& path) : data_(read_file(path)) {
    if (data_.size() < 52 || std::memcmp(data_.data(),
                                         "\x7f"
                                         "ELF\x01\x01",
                                         6) != 0)
      throw std::runtime_error(path + ": not a little-endian ELF32 file");
    const std::uint32_t shoff = u32(0x20);
    const std::uint16_t shentsize = u16(0x2E), shnum = u16(0x30);
    for (std::uint16_t i = 0; i < shnum; ++i) {
      const std::uint32_t sh = shoff + i * shentsize;
      if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
      const std::uint32_t off = u32(sh + 0x10), size = u32(sh + 0x14);
      const std::uint32_t strtab = u32(shoff + u32(sh + 0x18) * shentsize + 0x10);
      for (std::uint32_t s = off; s + 16 <= off + size; s += 16)
        symbols_.push_back({reinterpret_cast<const char*>(&data_[strtab + u32(s)]), u32(s + 4),
                            u32(s + 8), u16(s + 14)});
    }
  }

  // A defined symbol; the test fails with the name when it is missing.
  const elf_symbol& symbol(const std::string& name) const {
    for (const auto& s : symbols_)
      if (s.name == name && s.section != 0) return s;
    throw std::runtime_error("symbol " + name + " not in the link");
  }
  std::uint32_t address(const std::string& name) const { return symbol(name).value; }
  bool defines(const std::string& name) const {
    for (const auto& s : symbols_)
      if (s.name == name && s.section != 0) return true;
    return false;
  }
  // Names of the defined symbols at an address (several labels may share one).
  std::vector<std::string> names_at(std::uint32_t address) const {
    std::vector<std::string> out;
    for (const auto& s : symbols_)
      if (s.section != 0 && s.value == address && !s.name.empty()) out.push_back(s.name);
    return out;
  }
  const std::vector<elf_symbol>& symbols() const { return symbols_; }

 private:
  std::uint32_t u32(std::uint32_t at) const {
    return data_[at] | data_[at + 1] << 8 | data_[at + 2] << 16 |
           std::uint32_t(data_[at + 3]) << 24;
  }
  std::uint16_t u16(std::uint32_t at) const {
    return std::uint16_t(data_[at] | data_[at + 1] << 8);
  }

  std::vector<std::uint8_t> data_;
  std::vector<elf_symbol> symbols_;
};

class image_file {
 public:
  explicit image_file(const std::string& path) : bytes_(read_file(path)) {}
  std::uint32_t word(std::uint32_t offset) const {
    check(offset, 4);
    return bytes_[offset] | bytes_[offset + 1] << 8 | bytes_[offset + 2] << 16 |
           std::uint32_t(bytes_[offset + 3]) << 24;
  }
  std::uint16_t half(std::uint32_t offset) const {
    check(offset, 2);
    return std::uint16_t(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::uint8_t byte(std::uint32_t offset) const {
    check(offset, 1);
    return bytes_[offset];
  }
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  void check(std::uint32_t offset, std::uint32_t n) const {
    if (offset > bytes_.size() || bytes_.size() - offset < n)
      throw std::out_of_range("offset " + std::to_string(offset) + " beyond the image");
  }
  std::vector<std::uint8_t> bytes_;
};

// The target of an ARM B/BL instruction at `at`, or nothing when the word is no branch.
inline std::optional<std::uint32_t> branch_target(std::uint32_t instruction, std::uint32_t at) {
  if ((instruction & 0x0E000000u) != 0x0A000000u || (instruction >> 28) == 0xF) return {};
  std::int32_t offset = std::int32_t(instruction << 8) >> 6;  // imm24, sign-extended, * 4
  return at + 8 + std::uint32_t(offset);
}

}  // namespace kelvo::test
