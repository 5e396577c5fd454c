/*
 * Reads what the EFI stub and the firmware left in memory and reports it as key=value lines,
 * adding to the caller's failure list where a check decides the run. Control starts in
 * report_uefi, which takes the memory map from the device tree first, because finding the
 * configuration tables may need it to turn a virtual address into a physical one. The table
 * addresses are then collected in one array indexed by table_kind, where 0 means not found, and
 * each table that was found is handed to its own report function. Values out of range mostly end a
 * single report early, so the rest still appears.
 */
#include "uefi_report.hpp"

#include "crc32.hpp"
#include "little_endian.hpp"
#include "measured_log_check.hpp"
#include "memory_map_check.hpp"
#include "report.hpp"

namespace {

using guid = std::uint8_t[16];

// The configuration tables of the system (and the firmware's final-events tables, which the
// event-log check reads), in the order in which "tables" lists them. GUIDs in their byte order
// in memory: the first three fields little-endian.
enum class table_kind : std::uint32_t {
  memreserve,
  memory_map,
  cpu_mode,
  framebuffer,
  boot_seed,
  initrd,
  measured_log,
  // From here on the tables are looked up but not named in the "tables" line; a kind that should
  // be listed there must come before this one.
  tcg2_final_events,
  cc_final_events,
  // Must stay last, since it gives the size of the arrays indexed by kind.
  count,
};
// Works as a count because the enumerators start at 0: the seven kinds before tcg2_final_events
// have the indexes 0 to 6.
constexpr std::uint32_t system_table_kinds =
    static_cast<std::uint32_t>(table_kind::tcg2_final_events);
constexpr std::uint32_t table_kind_count = static_cast<std::uint32_t>(table_kind::count);

// Indexed by table_kind, so the entries must keep the enum's order. A kind added without a GUID
// here would still compile and be left with sixteen zero bytes.
constexpr guid table_guids[table_kind_count] = {
    // 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2
    {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77,
     0xc2},
    // 800f683f-d08b-423a-a293-965c3c6fe2b4
    {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2,
     0xb4},
    // ef79e4aa-3c3d-4989-b902-07a943e550d2
    {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50,
     0xd2},
    // e03fc20a-85dc-406e-b90e-4ab502371d95
    {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d,
     0x95},
    // 1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b
    {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5,
     0x7b},
    // 5568e427-68fc-4f3d-ac74-ca555231cc68
    {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc,
     0x68},
    // b7799cb0-eca2-4943-9667-1fae07b747fa
    {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47,
     0xfa},
    // 1e2ed096-30e2-4254-bd89-863bbef82325
    {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23,
     0x25},
    // dd4a4648-2de7-4665-964d-21d9ef5fb446
    {0x48, 0x46, 0x4a, 0xdd, 0xe7, 0x2d, 0x65, 0x46, 0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4,
     0x46},
};

// Needs a case for every kind below system_table_kinds; one without a case would be listed as
// "other".
const char* table_name(std::uint32_t kind) {
  switch (static_cast<table_kind>(kind)) {
    case table_kind::memreserve: return "memreserve";
    case table_kind::memory_map: return "memory_map";
    case table_kind::cpu_mode: return "cpu_mode";
    case table_kind::framebuffer: return "framebuffer";
    case table_kind::boot_seed: return "boot_seed";
    case table_kind::initrd: return "initrd";
    case table_kind::measured_log: return "measured_log";
    default: return "other";
  }
}

// EFI_SYSTEM_TABLE on 32-bit ARM.
constexpr std::uint64_t system_table_signature = 0x5453595320494249;  // "IBI SYST"
constexpr std::uint32_t system_table_size = 72;
constexpr std::uint32_t number_of_table_entries_offset = 64;
constexpr std::uint32_t configuration_table_offset = 68;
constexpr std::uint32_t configuration_entry_size = 20;  // VendorGuid, VendorTable
// A larger count is taken as damage, and the entries are then not read at all.
constexpr std::uint32_t largest_table_count = 256;

// Sizes beyond which a table's own size field is taken as damage rather than read.
constexpr std::uint32_t largest_seed = 4096;
constexpr std::uint32_t largest_initrd = 256u << 20;
constexpr std::uint32_t largest_log = 1u << 20;
constexpr std::uint32_t largest_final_events = 1u << 20;

// The configuration space of one bus: 32 devices of 8 functions with 4 KiB each.
constexpr std::uint32_t ecam_bus_size = 1u << 20;
constexpr std::uint32_t pci_class_bridge = 0x0604;

struct found_tables {
  std::uint32_t address[table_kind_count];
};

// Reads up to 16 bytes at a. Because b is a reference to an array, sizeof b is the full 16 bytes
// and not the size of a pointer.
bool same_guid(const std::uint8_t* a, const guid& b) {
  for (std::uint32_t i = 0; i < sizeof b; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

bool read_property_u32(const fdt_tree& tree, const char* name, std::uint32_t& value) {
  const fdt_property p = fdt_find_property(tree, "/chosen", name);
  // A property of the wrong length counts as missing, and value is then left as it was.
  if (!p.found || p.length != 4) {
    return false;
  }
  value = read_be32(p.value);
  return true;
}

bool read_property_u64(const fdt_tree& tree, const char* name, std::uint64_t& value) {
  const fdt_property p = fdt_find_property(tree, "/chosen", name);
  if (!p.found || p.length != 8) {
    return false;
  }
  value = fdt_read_cells(p.value, 2);
  return true;
}

// The final memory map from the four properties; false when one is missing or the start
// cannot be a buffer's (below 4 GiB, word aligned, room for the header).
bool read_memory_map(const fdt_tree& tree, memory_map_view& map, std::uint32_t& start) {
  std::uint64_t start64 = 0;
  // Collected rather than returned at once, so that every property that is present gets its line
  // even when another is missing.
  bool ok = true;
  if (read_property_u64(tree, "kelvo,uefi-mmap-start", start64)) {
    report_hex64("mmap_start", start64);
  } else {
    ok = false;
  }
  if (read_property_u32(tree, "kelvo,uefi-mmap-size", map.map_size)) {
    report_hex("mmap_size", map.map_size);
  } else {
    ok = false;
  }
  if (read_property_u32(tree, "kelvo,uefi-mmap-desc-size", map.descriptor_size)) {
    report_hex("mmap_desc_size", map.descriptor_size);
  } else {
    ok = false;
  }
  if (read_property_u32(tree, "kelvo,uefi-mmap-desc-ver", map.descriptor_version)) {
    report_hex("mmap_desc_ver", map.descriptor_version);
  } else {
    ok = false;
  }
  // The start is that of the descriptors, with the header directly before them. A start below the
  // header's size would make the caller's subtraction wrap round to the top of memory.
  if (!ok || start64 >> 32 != 0 || start64 < memory_map_header_size || start64 % 4 != 0) {
    return false;
  }
  start = static_cast<std::uint32_t>(start64);
  map.descriptors = bytes_at(start);
  return true;
}

void report_memory_type(const memory_map_view& map, const char* key, std::uint32_t address) {
  std::uint32_t type = 0;
  if (memory_type_at(map, address, type)) {
    report_decimal(key, type);
  } else {
    // No descriptor covers the address.
    report_word(key, "none");
  }
}

// The configuration tables through the system table. After SetVirtualAddressMap the firmware
// has turned the table's ConfigurationTable pointer into a virtual address: the runtime
// regions of the final map lead back to the physical one.
bool find_tables(std::uint32_t system_table, const memory_map_view* map, found_tables& found) {
  for (std::uint32_t& address : found.address) {
    address = 0;
  }
  // The caller passes 0 for an address above 4 GiB, so that case ends here too. The last test
  // keeps all 72 bytes below 4 GiB: the highest start it lets through is 0xFFFFFFB7.
  if (system_table == 0 || system_table % 4 != 0 || system_table > ~system_table_size) {
    report_word("system_table_check", "bad");
    return false;
  }
  const std::uint8_t* table = bytes_at(system_table);
  if (read_le64(table) != system_table_signature) {
    report_word("system_table_check", "bad");
    return false;
  }
  report_word("system_table_check", "ok");
  const std::uint32_t count = read_le32(table + number_of_table_entries_offset);
  std::uint64_t entries = read_le32(table + configuration_table_offset);
  std::uint64_t physical = 0;
  // When no runtime region covers the pointer, it is used as it stands, as for a firmware that
  // kept physical addresses.
  if (map != nullptr && virtual_to_physical(*map, entries, physical)) {
    entries = physical;
  }
  report_decimal("table_count", count);
  // Still true, because the system table itself was found and had its signature; only the "tables"
  // line is left out and every address stays 0.
  if (count > largest_table_count || entries >> 32 != 0 || entries == 0) {
    return true;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry =
        bytes_at(static_cast<std::uint32_t>(entries) + i * configuration_entry_size);
    for (std::uint32_t kind = 0; kind < table_kind_count; ++kind) {
      // The first entry with a GUID wins and later duplicates are ignored. An entry whose pointer
      // is 0 leaves the slot open for a later one.
      if (found.address[kind] == 0 && same_guid(entry, table_guids[kind])) {
        found.address[kind] = read_le32(entry + 16);
      }
    }
  }
  report_line line;
  line_begin(line, "tables");
  bool first = true;
  for (std::uint32_t kind = 0; kind < system_table_kinds; ++kind) {
    if (found.address[kind] != 0) {
      // The comma goes before every name but the first, so kinds that were not found leave no gap
      // in the list.
      line_append_text(line, first ? "" : ",");
      line_append_text(line, table_name(kind));
      first = false;
    }
  }
  line_print(line);
  return true;
}

// The record is four little-endian words: CPSR and SCTLR at entry, then the same pair at exit.
void report_cpu_mode(std::uint32_t address) {
  const std::uint8_t* record = bytes_at(address);
  report_hex("cpu_entry_cpsr", read_le32(record));
  report_hex("cpu_entry_sctlr", read_le32(record + 4));
  report_hex("cpu_exit_cpsr", read_le32(record + 8));
  report_hex("cpu_exit_sctlr", read_le32(record + 12));
}

void report_framebuffer(std::uint32_t address) {
  const std::uint8_t* record = bytes_at(address);
  report_decimal("fb_width", read_le16(record + 18));
  report_decimal("fb_height", read_le16(record + 20));
  report_decimal("fb_bpp", read_le16(record + 22));
  // The base is stored in two parts, the lower word at 24 and the upper at 58. The upper one is
  // widened before the shift, since shifting a 32-bit value by 32 is undefined.
  report_hex64("fb_base", read_le32(record + 24) | (std::uint64_t{read_le32(record + 58)} << 32));
  report_hex("fb_size", read_le32(record + 28));
  report_decimal("fb_line", read_le16(record + 36));
  // Size and position of red, green, blue and the reserved bits.
  report_line line;
  line_begin(line, "fb_format");
  // Four pairs of bytes from offset 38 to 45, size first. A 32-bit pixel with blue lowest and the
  // reserved byte on top reads 8:16,8:8,8:0,8:24.
  for (std::uint32_t i = 0; i < 4; ++i) {
    line_append_text(line, i == 0 ? "" : ",");
    line_append_decimal(line, record[38 + 2 * i]);
    line_append_text(line, ":");
    line_append_decimal(line, record[39 + 2 * i]);
  }
  line_print(line);
  report_hex("fb_flags", read_le32(record + 54));
}

// The table is a size word followed by that many bytes. The bytes themselves are not printed, only
// whether all of them are zero.
void report_seed(std::uint32_t address) {
  const std::uint8_t* table = bytes_at(address);
  const std::uint32_t size = read_le32(table);
  report_decimal("seed_size", size);
  if (size > largest_seed) {
    return;
  }
  // Stays true for a seed of size 0, which is therefore reported as "yes".
  bool zero = true;
  for (std::uint32_t i = 0; i < size; ++i) {
    zero = zero && table[4 + i] == 0;
  }
  report_word("seed_zero", zero ? "yes" : "no");
}

void report_initrd(std::uint32_t address) {
  const std::uint8_t* table = bytes_at(address);
  const std::uint32_t base = read_le32(table);
  const std::uint32_t size = read_le32(table + 4);
  report_hex("initrd_base", base);
  report_hex("initrd_size", size);
  // The second test keeps base + size from wrapping past 32 bits: with a size of 0x1000 the
  // highest base let through is 0xFFFFEFFF. When either test fails, the crc32 line is missing
  // while base and size are still shown.
  if (size <= largest_initrd && base <= ~size) {
    report_hex("initrd_crc32", crc32::update(bytes_at(base), size, 0));
  }
}

// The caller's flag first is carried from one call to the next, so the log's ids and the final
// table's ids form one comma-separated list, each with its own prefix.
void append_tags(report_line& line, const char* where, const tagged_event_ids& tags, bool& first) {
  for (std::uint32_t i = 0; i < tags.count; ++i) {
    line_append_text(line, first ? "" : ",");
    line_append_text(line, where);
    line_append_hex(line, tags.id[i]);
    first = false;
  }
}

// The copied log must walk from its Spec ID event to exactly its size; final_events_size must
// fall on an event boundary of the firmware's final-events table (the events that it held when
// the copy was made; more may have come since).
void report_measured_log(std::uint32_t address, std::uint32_t final_table, failure_list& failures) {
  const std::uint8_t* table = bytes_at(address);
  const std::uint32_t log_size = read_le32(table);
  const std::uint32_t final_size = read_le32(table + 4);
  const std::uint8_t format = table[8];
  report_hex("log_size", log_size);
  report_hex("final_events_size", final_size);
  report_decimal("log_format", format);
  // Another format or an oversized log ends the report here without a failure; the three values
  // above are already printed.
  if (format != 2 || log_size > largest_log) {
    return;
  }
  // Shared by both walks, the log's first. Events in this format name their digests by algorithm
  // without a length, and the digest sizes are given only in the log's Spec ID event, so the
  // final-events table cannot be walked on its own.
  tpm_algorithms algorithms{};
  tagged_event_ids log_tags{};
  const log_walk walk = walk_event_log(table + 9, log_size, algorithms, log_tags);
  report_decimal("log_events", walk.events);
  report_word("log_check", walk.spec_id && walk.whole ? "ok" : "bad");
  if (!walk.spec_id || !walk.whole) {
    add_failure(failures, "measured_log");
  }
  tagged_event_ids final_tags{};
  if (final_table != 0) {
    // The table gives a number of events but no size in bytes, so the walk gets a fixed upper
    // limit instead.
    const final_events_walk final =
        walk_final_events(bytes_at(final_table), largest_final_events, algorithms, final_tags);
    report_decimal("final_events_count", read_le32(bytes_at(final_table) + 8));
    // Zero is the boundary before the first event. If the events end at 100 and 220, then 0, 100
    // and 220 are accepted and 150 is "bad". The result is only printed; it adds no failure.
    bool boundary = final_size == 0;
    for (std::uint32_t i = 0; i < final.events; ++i) {
      boundary = boundary || final.end[i] == final_size;
    }
    report_word("final_events_check", boundary ? "ok" : "bad");
  }
  report_line line;
  line_begin(line, "tagged_events");
  bool first = true;
  append_tags(line, "log:", log_tags, first);
  append_tags(line, "final:", final_tags, first);
  line_print(line);
}

// Command words of the PCI-to-PCI bridges on bus 0, read through the ECAM window of the tree's
// generic host bridge.
void report_pci_bridges(const fdt_tree& tree) {
  const fdt_property reg = fdt_find_compatible_property(tree, "pci-host-ecam-generic", "reg");
  const std::uint32_t address_cells = fdt_root_cells(tree, "#address-cells");
  const std::uint32_t size_cells = fdt_root_cells(tree, "#size-cells");
  // Both cell counts are limited to 2 before they enter the length test, so its product stays
  // small. With two cells each, the property must hold at least 16 bytes.
  if (!reg.found || address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2 ||
      reg.length < 4 * (address_cells + size_cells)) {
    return;
  }
  const std::uint64_t base = fdt_read_cells(reg.value, address_cells);
  const std::uint64_t size = fdt_read_cells(reg.value + 4 * address_cells, size_cells);
  report_hex64("pci_ecam", base);
  // Bus 0 must lie wholly inside the window and below 4 GiB, since all the reads below use 32-bit
  // addresses.
  if (base >> 32 != 0 || size < ecam_bus_size || base > 0xFFFFFFFFu - ecam_bus_size) {
    return;
  }
  report_line line;
  line_begin(line, "pci_bridge_command");
  bool first = true;
  for (std::uint32_t device = 0; device < 32; ++device) {
    // Each device takes 32 KiB (8 functions of 4 KiB), and only function 0 is read. Device 31
    // starts at 0xF8000, still inside the bus's 1 MiB.
    const std::uint32_t config = static_cast<std::uint32_t>(base) + (device << 15);
    // Volatile, so that the compiler really makes each read of these device registers and does not
    // merge or drop it.
    const auto* words =
        reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(config));
    // A vendor ID of 0xFFFF means that no device answers, and the class word is then not read.
    // Otherwise the upper half of word 2 holds the base class and subclass.
    if ((words[0] & 0xFFFF) == 0xFFFF || words[2] >> 16 != pci_class_bridge) {
      continue;
    }
    line_append_text(line, first ? "" : ",");
    // The command register is the lower half of word 1; the upper half is the status. Bit 2 is bus
    // mastering: 0x0007 has it on, 0x0003 off.
    line_append_hex_digits(line, words[1] & 0xFFFF, 4);
    first = false;
  }
  line_append_text(line, first ? "none" : "");
  line_print(line);
}

// Entries of the tree's memory-reservation block, up to its terminating pair of zeros.
std::uint32_t memory_reservation_count(const fdt_tree& tree) {
  // The header's offset of the reservation block, big-endian like the rest of the tree.
  const std::uint32_t offset = read_be32(tree.base + 16);
  std::uint32_t count = 0;
  // An entry is a 64-bit address and a 64-bit size. The first condition keeps all 16 bytes inside
  // the tree, so a block without its terminator ends there; the second stops the loop if at wraps.
  for (std::uint32_t at = offset; at <= tree.total_size - 16 && at >= offset; at += 16) {
    bool zero = true;
    for (std::uint32_t i = 0; i < 16; ++i) {
      zero = zero && tree.base[at + i] == 0;
    }
    if (zero) {
      break;
    }
    ++count;
  }
  return count;
}

}  // namespace

void report_uefi(const fdt_tree& tree, std::uint32_t kernel_address, std::uint32_t tree_address,
                 failure_list& failures) {
  std::uint64_t system_table = 0;
  // The property marks a boot through the stub; without it not even a failure is recorded.
  if (!read_property_u64(tree, "kelvo,uefi-system-table", system_table)) {
    return;
  }
  report_hex64("system_table", system_table);
  report_decimal("dtb_memreserve", memory_reservation_count(tree));

  memory_map_view map{};
  std::uint32_t map_start = 0;
  // Must come before find_tables, which takes the map to translate the table pointer.
  const bool have_map = read_memory_map(tree, map, map_start);
  found_tables tables{};
  const bool have_tables =
      find_tables(system_table >> 32 == 0 ? static_cast<std::uint32_t>(system_table) : 0,
                  have_map ? &map : nullptr, tables);
  if (!have_tables) {
    add_failure(failures, "system_table");
  }
  if (have_map) {
    const std::uint32_t header = map_start - memory_map_header_size;
    const std::uint32_t published =
        tables.address[static_cast<std::uint32_t>(table_kind::memory_map)];
    // The header is checked first, then the descriptors. A system without a memory-map table is
    // accepted, but a table that is present must point at the same header as the device tree's
    // start.
    const bool ok = memory_map_header_agrees(bytes_at(header), map) &&
                    memory_map_descriptors_sane(map) && (published == 0 || published == header);
    report_word("mmap_check", ok ? "ok" : "bad");
    // The lines below step through the descriptors and are printed only for a map that passed
    // every check.
    if (ok) {
      report_decimal("mmap_descriptors", descriptor_count(map));
      report_memory_type(map, "mmap_kernel_type", kernel_address);
      report_memory_type(map, "mmap_dtb_type", tree_address);
      report_word("runtime_va", runtime_layout_name(classify_runtime_addresses(map)));
    } else {
      add_failure(failures, "mmap");
    }
  }

  const auto at = [&](table_kind kind) { return tables.address[static_cast<std::uint32_t>(kind)]; };
  if (at(table_kind::cpu_mode) != 0) {
    report_cpu_mode(at(table_kind::cpu_mode));
  }
  if (at(table_kind::framebuffer) != 0) {
    report_framebuffer(at(table_kind::framebuffer));
  }
  if (at(table_kind::boot_seed) != 0) {
    report_seed(at(table_kind::boot_seed));
  }
  if (at(table_kind::initrd) != 0) {
    report_initrd(at(table_kind::initrd));
  }
  if (at(table_kind::measured_log) != 0) {
    // Both final-events tables may be present; the TCG2 one is then used and the other ignored.
    const std::uint32_t final_table = at(table_kind::tcg2_final_events) != 0
                                          ? at(table_kind::tcg2_final_events)
                                          : at(table_kind::cc_final_events);
    report_measured_log(at(table_kind::measured_log), final_table, failures);
  }
  // Depends only on the device tree, so it runs even when the system table was refused.
  report_pci_bridges(tree);
}
