#include "efi_stub/options.hpp"

#include "efi_stub/firmware.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/number.hpp"

std::int32_t message_level_limit = 7;
// Only records `nokaslr`: nothing reads it, as the kernel's place is never random; it is kept so
// that the option is taken, not passed over, should placement ever be randomised.
std::uint8_t kaslr_off = 1;
// Only option_reserved_flag_is_clear reads it, and nothing calls that; it is kept as the state
// that every `efi` option resets.
std::uint8_t option_reserved_flag = 0;
std::uint8_t initrd_off = 0;
// Only records `efi=nochunk`: nothing reads it, as files are read in as few calls as the
// firmware allows; it is kept so that the item keeps its meaning should reads ever be chunked.
std::uint8_t chunking_off = 0;
std::uint8_t no_virtual_map = 0;
std::uint8_t pci_dma_off = 0;

namespace {

constexpr std::uint32_t max_option_bytes = 1023;
constexpr std::int32_t quiet_level_limit = 4;
constexpr std::int32_t debug_level_limit = 10;
const char video_prefix[] = "efifb:";

// 0xA0 counts too, also as a byte inside a multi-byte UTF-8 character.
bool is_space(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xA0;
}

// The terminating NUL is not a space, so the loop cannot run past the end of the text.
template <typename Char>
Char* skip_spaces(Char* p) {
  while (is_space(*p)) ++p;
  return p;
}

// Signed conversion to the 32-bit value that the option parsers work with.
std::int32_t convert_signed(const char* text, const char** end) {
  std::uint64_t magnitude = *text == '-' ? 0 - parse_unsigned_number(text + 1, end, 0)
                                         : parse_unsigned_number(text, end, 0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
}

bool equal(const char* a, const char* b) { return __builtin_strcmp(a, b) == 0; }

}  // namespace

char* split_next_param(char* args, char** param, char** value) {
  bool in_quotes = false;
  bool quoted = false;
  if (*args == '"') {
    ++args;
    in_quotes = true;
    quoted = true;
  }
  // 0 also means that no '=' was found, so an '=' at the very start of a parameter does not
  // separate a name from a value.
  std::uint32_t equals = 0;
  std::uint32_t i = 0;
  for (; args[i] != 0; ++i) {
    if (is_space(args[i]) && !in_quotes) break;
    if (equals == 0 && args[i] == '=') {
      equals = i;
    } else if (args[i] == '"') {
      in_quotes = !in_quotes;
    }
  }
  *param = args;
  if (equals != 0) {
    args[equals] = 0;
    *value = args + equals + 1;
    if (**value == '"') {
      ++*value;
      // For x="a b" the scan ends just past the closing quote; value has skipped the opening one
      // and this drops the closing one, leaving a b.
      if (args[i - 1] == '"') args[i - 1] = 0;
    }
  } else {
    *value = nullptr;
  }
  // Covers a parameter quoted as a whole, such as "x=a b", where the opening quote was skipped
  // before the scan.
  if (quoted && i != 0 && args[i - 1] == '"') args[i - 1] = 0;
  char* next;
  if (args[i] != 0) {
    args[i] = 0;
    next = args + i + 1;
  } else {
    next = args + i;
  }
  return skip_spaces(next);
}

// Matches whole comma-separated items only, so "no_disable_early_pci_dma" does not count as
// "disable_early_pci_dma" as well.
bool option_list_has_word(const char* list, const char* word) {
  std::size_t length = __builtin_strlen(word);
  for (const char* item = list;;) {
    if (__builtin_strncmp(item, word, length) == 0 && (item[length] == ',' || item[length] == 0))
      return true;
    while (*item != ',' && *item != 0) ++item;
    if (*item == 0) return false;
    ++item;
  }
}

// Nothing in the system calls it; it is kept as the one reader of option_reserved_flag.
bool option_reserved_flag_is_clear() { return option_reserved_flag == 0; }

EFI_STATUS apply_command_line_options(const char* text) {
  if (text == nullptr) return EFI_SUCCESS;
  std::uint32_t n = static_cast<std::uint32_t>(__builtin_strnlen(text, max_option_bytes));
  char* copy = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, n + 1, &copy);
  if (status != EFI_SUCCESS) return status;
  __builtin_memcpy(copy, text, n);
  copy[n] = 0;

  char* cursor = skip_spaces(copy);
  while (*cursor != 0) {
    char* param;
    char* value;
    cursor = split_next_param(cursor, &param, &value);
    // A bare "--" ends the stub's options; whatever follows is not looked at.
    if (value == nullptr && equal(param, "--")) break;
    if (equal(param, "nokaslr")) {
      kaslr_off = 1;
    } else if (equal(param, "quiet")) {
      message_level_limit = quiet_level_limit;
    } else if (equal(param, "noinitrd")) {
      initrd_off = 1;
    } else if (equal(param, "efi") && value != nullptr) {
      // Assigned, not combined: a later efi= without nochunk clears this again, while novamap
      // stays set once given.
      chunking_off = option_list_has_word(value, "nochunk");
      no_virtual_map |= option_list_has_word(value, "novamap");
      option_reserved_flag = 0;
      if (option_list_has_word(value, "disable_early_pci_dma")) pci_dma_off = 1;
      if (option_list_has_word(value, "no_disable_early_pci_dma")) pci_dma_off = 0;
      if (option_list_has_word(value, "debug")) message_level_limit = debug_level_limit;
    } else if (equal(param, "video") && value != nullptr &&
               __builtin_strncmp(value, video_prefix, sizeof video_prefix - 1) == 0) {
      // sizeof counts the NUL, hence the - 1. The pointer leads into the copy, which is freed
      // below.
      parse_video_mode_request(value + sizeof video_prefix - 1);
    }
  }
  free_pool(copy);
  return EFI_SUCCESS;
}

// Nothing in the system calls the three number parsers below: no option it acts on takes a
// number list or a size. They are kept for option values of those kinds.
int take_int_item(const char** cursor, std::int32_t* value) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == 0) return 0;
  const char* p = *cursor;
  bool negative = *p == '-';
  if (negative) ++p;
  const char* end;
  std::uint64_t magnitude = parse_unsigned_number(p, &end, 0);
  // The value is stored before the digits are looked at: a text without digits stores 0.
  if (value != nullptr) {
    std::uint64_t v = negative ? 0 - magnitude : magnitude;
    *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  if (end == p) return 0;
  *cursor = end;
  if (*end == ',') {
    ++*cursor;
    return 2;
  }
  if (*end == '-') return 3;
  return 1;
}

// Slots are filled from values[1] on, and values[0] receives the number of values. With count 0
// nothing else is kept: values[0] is scratch space until it gets the total. "1-3,7" with count 8
// gives 4, 1, 2, 3, 7.
const char* take_int_list(const char* text, std::int32_t count, std::int32_t* values) {
  const char* cursor = text;
  std::int64_t i = 1;
  while (count == 0 || i < count) {
    std::int32_t* slot = count == 0 ? &values[0] : &values[i];
    int result = take_int_item(&cursor, slot);
    if (result == 0) break;
    ++i;
    if (result == 1) break;
    if (result == 2) continue;
    // A range a-b: a has just been stored; the next pass reads b as an ordinary item.
    --i;
    ++cursor;
    const char* ignored;
    std::int64_t b = convert_signed(cursor, &ignored);
    std::int64_t a = *slot;
    if (count > 0) {
      for (std::int64_t v = a, j = i; v < b && j < count; ++v, ++j)
        values[j] = static_cast<std::int32_t>(v);
    }
    // A falling range ends the list, and its start is not counted.
    if (b < a) break;
    // For 1-3, slots 1 and 2 now hold 1 and 2, and i moves on to 3, where the next pass stores the
    // 3.
    i += b - a;
  }
  // A range that runs past the last slot advances i beyond the slots; values[0] counts only
  // the values stored, so that a caller never reads past the array.
  std::int64_t stored = i - 1;
  if (count > 0 && stored > count - 1) stored = count - 1;
  values[0] = static_cast<std::int32_t>(stored);
  return cursor;
}

std::uint64_t parse_size_with_suffix(const char* text, const char** end) {
  const char* p;
  std::uint64_t value = parse_unsigned_number(text, &p, 0);
  static constexpr char suffixes[] = "KMGTPE";
  for (int k = 0; k < 6; ++k) {
    if ((*p | 0x20) == (suffixes[k] | 0x20)) {
      value <<= 10 * (k + 1);
      ++p;
      break;
    }
  }
  if (end != nullptr) *end = p;
  return value;
}
