/*
 * Simulates UEFI boot services, runtime services, console and memory inside a test process. The
 * constructor takes an arena below 4 GiB, builds the system table and its service tables in it and
 * points the global system_table there; the code under test calls the function pointers, which
 * lead to static thunks that find the one live firmware through current(). Planned failures and
 * the intercept hook come in through enter. Page states are the single source for page allocation,
 * pool blocks and the memory map; whatever changes them advances map_key_, which ExitBootServices
 * compares with the caller's key.
 */
#include "tests/efi_stub/fake/fake_firmware.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/entry.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/secure_boot.hpp"
#include "efi_stub/tpm_log.hpp"
#include "efi_stub/uefi/cc_measurement.hpp"
#include "efi_stub/uefi/device_path_from_text.hpp"
#include "efi_stub/uefi/graphics_output.hpp"
#include "efi_stub/uefi/load_file2.hpp"
#include "efi_stub/uefi/memory_attribute.hpp"
#include "efi_stub/uefi/pci_io.hpp"
#include "efi_stub/uefi/rng.hpp"
#include "efi_stub/uefi/simple_file_system.hpp"
#include "efi_stub/uefi/simple_text_output.hpp"
#include "tests/efi_stub/fake/fake_cpu.hpp"
#include "tests/efi_stub/fake/fake_startup.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer, poisoned ranges turn a touch of free pages, or of bytes past a block's
// end, into an immediate report.
#define FAKE_POISON(a, n)   ASAN_POISON_MEMORY_REGION((a), (n))
#define FAKE_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#else
// Without the sanitizer the arguments are still evaluated and used, so callers compile without
// unused-variable warnings.
#define FAKE_POISON(a, n)   ((void)(a), (void)(n))
#define FAKE_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

namespace fake {

namespace {

constexpr std::size_t page = 4096;
// The arena starts on a 2 MiB boundary, so an offset into it and the resulting address have the
// same alignment for every power of two up to 2 MiB.
constexpr std::size_t arena_alignment = 2u << 20;
// Fills pages as they are handed out, so code that expects fresh memory to be zero sees a visible
// pattern instead. firmware_memory clears its pages again afterwards.
constexpr std::uint8_t fresh_memory_byte = 0xA5;

// Set by the constructor and cleared by the destructor; the thunks are plain functions without an
// object and depend on it.
firmware* current_firmware = nullptr;

// Results longer than 255 characters are cut off by vsnprintf, which still ends them with a NUL.
std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// One mapping for the whole test process; every firmware instance resets it.
struct arena_mapping {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

arena_mapping& mapping(std::size_t bytes) {
  static arena_mapping m;
  // A mapping that is large enough is kept, so a later firmware usually sees the same addresses.
  // Only a larger request replaces it, and that is possible because no other firmware is alive
  // then.
  if (m.base != nullptr && m.size >= bytes) return m;
  if (m.base != nullptr) {
    // The sanitizer's marks belong to addresses, not to the mapping; left in place they would hit
    // whatever is mapped there next.
    FAKE_UNPOISON(m.base, m.size);
    munmap(m.base, m.size);
    m = {};
  }
  // The extra 2 MiB guarantee that an aligned run of `bytes` fits wherever mmap places the block.
  std::size_t reserve = bytes + arena_alignment;
  // MAP_32BIT asks for a low address, so that every arena address fits in 32 bits, and
  // MAP_NORESERVE avoids reserving swap space for pages that may never be touched.
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) throw std::runtime_error("fake firmware: no arena below 4 GiB");
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds up to the boundary and gives back both ends. For a start of 0x40101000 and 16 MiB the
  // arena begins at 0x40200000; 0xff000 bytes before it and 0x101000 bytes after it are unmapped,
  // together the 2 MiB of slack.
  std::uintptr_t aligned = (start + arena_alignment - 1) & ~(arena_alignment - 1);
  if (aligned > start) munmap(raw, aligned - start);
  std::uintptr_t end = start + reserve;
  if (end > aligned + bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  m.base = reinterpret_cast<std::uint8_t*>(aligned);
  m.size = bytes;
  return m;
}

struct known_guid {
  const EFI_GUID* guid;
  const char* name;
};

// The names guid_name puts into call details, for instance of HandleProtocol. A GUID that is not
// listed appears as the eight hex digits of its first field.
const known_guid known_guids[] = {
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImage"},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, "DevicePath"},
    {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "SimpleFileSystem"},
    {&EFI_FILE_INFO_ID, "FileInfo"},
    {&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, "DevicePathFromText"},
    {&EFI_LOAD_FILE2_PROTOCOL_GUID, "LoadFile2"},
    {&EFI_PCI_IO_PROTOCOL_GUID, "PciIo"},
    {&EFI_TCG2_PROTOCOL_GUID, "Tcg2"},
    {&EFI_CC_MEASUREMENT_PROTOCOL_GUID, "CcMeasurement"},
    {&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "GraphicsOutput"},
    {&EFI_RNG_PROTOCOL_GUID, "Rng"},
    {&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, "MemoryAttribute"},
    {&CONSOLE_OUTPUT_TAG_GUID, "ConsoleOutputTag"},
    {&EFI_GLOBAL_VARIABLE, "GlobalVariable"},
    {&MOK_VENDOR_GUID, "MokVendor"},
    {&EFI_DTB_TABLE_GUID, "DtbTable"},
    {&EFI_RT_PROPERTIES_TABLE_GUID, "RtProperties"},
    {&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "Tcg2FinalEvents"},
    {&EFI_CC_FINAL_EVENTS_TABLE_GUID, "CcFinalEvents"},
    {&KELVO_EFI_MEMRESERVE_GUID, "MemReserve"},
    {&KELVO_EFI_MEMORY_MAP_GUID, "MemoryMap"},
    {&KELVO_EFI_FRAMEBUFFER_GUID, "Framebuffer"},
    {&KELVO_EFI_CPU_MODE_GUID, "CpuMode"},
    {&KELVO_EFI_BOOT_SEED_GUID, "BootSeed"},
    {&KELVO_EFI_INITRD_MEDIA_GUID, "InitrdMedia"},
    {&KELVO_EFI_MEASURED_LOG_GUID, "MeasuredLog"},
};

const char* memory_type_name(UINT32 type) {
  // Indexed by the memory type's numeric value, so the order must follow the UEFI enumeration.
  static const char* const names[] = {"EfiReservedMemoryType",
                                      "EfiLoaderCode",
                                      "EfiLoaderData",
                                      "EfiBootServicesCode",
                                      "EfiBootServicesData",
                                      "EfiRuntimeServicesCode",
                                      "EfiRuntimeServicesData",
                                      "EfiConventionalMemory",
                                      "EfiUnusableMemory",
                                      "EfiACPIReclaimMemory",
                                      "EfiACPIMemoryNVS",
                                      "EfiMemoryMappedIO",
                                      "EfiMemoryMappedIOPortSpace",
                                      "EfiPalCode",
                                      "EfiPersistentMemory",
                                      "EfiUnacceptedMemoryType"};
  return type < std::size(names) ? names[type] : "invalid";
}

// Converts unit by unit without joining surrogates, so a pair becomes two three-byte sequences.
// U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string guid_name(const EFI_GUID& guid) {
  for (const known_guid& k : known_guids) {
    if (*k.guid == guid) return k.name;
  }
  return format("%08x", guid.Data1);
}

std::string hex(std::uint64_t value) {
  return format("0x%llx", static_cast<unsigned long long>(value));
}

// ---------------------------------------------------------------------------------------------

enum class page_kind : std::uint8_t { free, firmware, pages, pool };

// The state of one 4 KiB page. `kind` tells who holds it and decides which service may free it;
// `type` is what the memory map reports.
struct page_state {
  page_kind kind = page_kind::free;
  EFI_MEMORY_TYPE type = EfiConventionalMemory;
  // Allocation and release leave the attribute alone, so one that set_memory gave to a range
  // survives both.
  UINT64 attribute = EFI_MEMORY_WB;
};

// An EFI_HANDLE is the address of such a record. The records are held through unique_ptr so that
// the addresses stay valid while the list grows.
struct handle_record {
  std::uint32_t id;
  std::vector<std::pair<EFI_GUID, void*>> protocols;
};

struct firmware::internals {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::vector<page_state> pages;
  // `size` is the byte count the caller asked for; the page range is what FreePool has to give
  // back.
  struct pool_entry {
    UINTN size;
    std::size_t first_page, page_count;
    EFI_MEMORY_TYPE type;
  };
  // Keyed by the block's start address, so only the exact pointer that was handed out can be
  // freed.
  std::map<std::uintptr_t, pool_entry> pool;
  // In order of creation, which is also the order in which LocateHandle lists handles and
  // LocateProtocol searches them.
  std::vector<std::unique_ptr<handle_record>> handles;
  // Keyed by the name and the 16 raw bytes of the vendor GUID, as variable_key makes them; a
  // string already has the ordering a map needs.
  std::map<std::pair<std::u16string, std::string>, variable> variables;
  EFI_CONFIGURATION_TABLE* config = nullptr;
  // The table array is allocated once at this size and does not move, as the system table points
  // to it.
  std::size_t config_capacity = 64;
  // A planned failure: `remaining` falls with each matching call, and the call that brings it to
  // zero gets `status`.
  struct fail_switch {
    std::string service;  // empty: any service
    unsigned remaining;
    EFI_STATUS status;
  };
  std::vector<fail_switch> switches;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = nullptr;
  std::uint32_t next_handle_id = 1;
  // An EFI_EVENT is the address of such a record. There is no clock: an event with its timer set
  // counts as signalled at once.
  struct event_record {
    UINT32 type;
    bool timer_set = false;
  };
  std::vector<std::unique_ptr<event_record>> events;

  std::size_t page_count() const { return pages.size(); }
  std::uintptr_t address_of(std::size_t page_index) const {
    return reinterpret_cast<std::uintptr_t>(base) + page_index * page;
  }
  bool page_index_of(UINT64 address, std::size_t* index) const {
    auto b = reinterpret_cast<std::uintptr_t>(base);
    // Besides addresses outside the arena this refuses those that are not page-aligned, so the
    // division below is exact.
    if (address < b || address >= b + size || (address & (page - 1)) != 0) return false;
    *index = (address - b) / page;
    return true;
  }
  bool run_is_free(std::size_t first, std::size_t count) const {
    // The second test catches a sum that wrapped around, as with a huge page count from the
    // caller, which could otherwise look like a small valid end.
    if (first + count > pages.size() || first + count < first) return false;
    for (std::size_t i = first; i < first + count; ++i) {
      if (pages[i].kind != page_kind::free) return false;
    }
    return true;
  }
  // Highest free run of count pages that ends at or below limit (an address, inclusive).
  bool find_highest(std::size_t count, UINT64 limit, std::size_t* first) const {
    if (count == 0 || count > pages.size()) return false;
    // The decrement happens inside the test, so starts run from the highest possible one down to
    // 0: with 10 pages and a count of 3 they are 7, 6, and so on to 0.
    for (std::size_t start = pages.size() - count + 1; start-- > 0;) {
      // The address of the run's last byte is compared, so a limit of 0x3fffffff admits a run that
      // ends exactly at the 1 GiB boundary.
      UINT64 last = address_of(start) + count * page - 1;
      if (last > limit) continue;
      if (run_is_free(start, count)) {
        *first = start;
        return true;
      }
    }
    return false;
  }
  // Does not check that the pages are free; callers establish that first with run_is_free or
  // find_highest.
  void take(std::size_t first, std::size_t count, page_kind kind, EFI_MEMORY_TYPE type) {
    for (std::size_t i = first; i < first + count; ++i) {
      pages[i].kind = kind;
      pages[i].type = type;
    }
    std::uint8_t* start = base + first * page;
    // Must come before the fill, which would otherwise write to poisoned memory and be reported
    // itself.
    FAKE_UNPOISON(start, count * page);
    std::memset(start, fresh_memory_byte, count * page);
  }
  void release(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      pages[i].kind = page_kind::free;
      pages[i].type = EfiConventionalMemory;
    }
    // The contents remain but any further access is reported, which exposes use after free.
    FAKE_POISON(base + first * page, count * page);
  }
  // Compares addresses without following the handle, so a stale or made-up handle is turned down
  // instead of being dereferenced.
  handle_record* find_handle(EFI_HANDLE handle) const {
    for (const auto& h : handles) {
      if (h.get() == handle) return h.get();
    }
    return nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// Service thunks. Each reaches the one live firmware through current().

struct thunks {
  static firmware& fw() { return firmware::current(); }
  static firmware::internals& in() { return fw().in(); }

  static EFI_STATUS valid_pool_type(EFI_MEMORY_TYPE type) {
    // EfiConventionalMemory marks free pages here and cannot be asked for. Values from
    // EfiMaxMemoryType up are refused as well, including the ranges UEFI leaves to OEMs and OS
    // loaders.
    return (type == EfiConventionalMemory || type >= EfiMaxMemoryType) ? EFI_INVALID_PARAMETER
                                                                       : EFI_SUCCESS;
  }

  // Boot services ------------------------------------------------------------------------------

  static EFI_TPL RaiseTPL(EFI_TPL tpl) {
    fw().log_void("RaiseTPL", format("%lu", static_cast<unsigned long>(tpl)));
    // No priority level is tracked; the previous level is reported as TPL_APPLICATION whatever was
    // raised before.
    return TPL_APPLICATION;
  }
  static void RestoreTPL(EFI_TPL tpl) {
    fw().log_void("RestoreTPL", format("%lu", static_cast<unsigned long>(tpl)));
  }

  static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN count,
                                  EFI_PHYSICAL_ADDRESS* memory) {
    // The detail is built before the checks and must therefore cope with a null `memory` and an
    // invalid type.
    std::string detail = format("%s, %s, %lu, 0x%llx",
                                type == AllocateAnyPages     ? "AllocateAnyPages"
                                : type == AllocateMaxAddress ? "AllocateMaxAddress"
                                : type == AllocateAddress    ? "AllocateAddress"
                                                             : "invalid",
                                memory_type_name(memory_type), static_cast<unsigned long>(count),
                                memory ? static_cast<unsigned long long>(*memory) : 0ull);
    return fw().gate("AllocatePages", detail, [&]() -> EFI_STATUS {
      if (memory == nullptr || type >= MaxAllocateType) return EFI_INVALID_PARAMETER;
      if (valid_pool_type(memory_type) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      if (count == 0) return EFI_INVALID_PARAMETER;
      std::size_t first = 0;
      // A fixed address fails the same way whether it lies outside the arena, is unaligned or is
      // already in use, and it takes no pages in any of these cases.
      if (type == AllocateAddress) {
        if (!in().page_index_of(*memory, &first)) return EFI_NOT_FOUND;
        if (!in().run_is_free(first, count)) return EFI_NOT_FOUND;
      } else {
        // On input `*memory` is the highest address the block may reach, inclusive;
        // AllocateAnyPages is the same search with no limit. Both take the highest run that fits.
        UINT64 limit = type == AllocateMaxAddress ? *memory : ~UINT64{0};
        if (!in().find_highest(count, limit, &first)) return EFI_OUT_OF_RESOURCES;
      }
      in().take(first, count, page_kind::pages, memory_type);
      *memory = in().address_of(first);
      // A memory map fetched earlier is now out of date, and ExitBootServices will refuse its key.
      ++fw().map_key_;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count) {
    std::string detail = format("0x%llx, %lu", static_cast<unsigned long long>(memory),
                                static_cast<unsigned long>(count));
    return fw().gate("FreePages", detail, [&]() -> EFI_STATUS {
      std::size_t first = 0;
      if (!in().page_index_of(memory, &first)) return EFI_NOT_FOUND;
      if (first + count > in().page_count()) return EFI_NOT_FOUND;
      // The whole range is checked before anything is released, so a refused call changes nothing.
      // Pages are checked one by one, not by allocation, so part of an earlier allocation can be
      // freed on its own.
      for (std::size_t i = first; i < first + count; ++i) {
        if (in().pages[i].kind != page_kind::pages) return EFI_NOT_FOUND;
      }
      in().release(first, count);
      ++fw().map_key_;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                 UINTN* descriptor_size, UINT32* descriptor_version) {
    std::string detail = format("%lu", map_size ? static_cast<unsigned long>(*map_size) : 0ul);
    return fw().gate("GetMemoryMap", detail, [&]() -> EFI_STATUS {
      if (map_size == nullptr) return EFI_INVALID_PARAMETER;
      // Built anew for each call, with the edits of map_hook applied, so the needed size can
      // change between two calls when an allocation splits a range.
      std::vector<EFI_MEMORY_DESCRIPTOR> list = fw().memory_map();
      UINTN dsize = fw().descriptor_size_;
      UINTN needed = list.size() * dsize;
      // Size and version are given even when the buffer is too small, so the caller can add room
      // for further descriptors before it retries.
      if (descriptor_size) *descriptor_size = dsize;
      if (descriptor_version) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
      if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      // Checked only once the size suffices, so the usual first call with size 0 and no buffer
      // gets EFI_BUFFER_TOO_SMALL.
      if (map == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
      auto* out = reinterpret_cast<std::uint8_t*>(map);
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Entries lie `dsize` apart, not sizeof apart: with a descriptor size of 48 and a record
        // of 40 bytes, entry 1 starts at byte 48 and bytes 40 to 47 of each slot keep the pattern.
        std::uint8_t* slot = out + i * dsize;
        // Bytes beyond the record carry a pattern, so a walk by the record's size shows.
        std::memset(slot, 0xEE, dsize);
        std::memcpy(slot, &list[i], std::min<std::size_t>(sizeof list[i], dsize));
      }
      *map_size = needed;
      *key = fw().map_key_;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    std::string detail =
        format("%s, %lu", memory_type_name(type), static_cast<unsigned long>(size));
    return fw().gate("AllocatePool", detail, [&]() -> EFI_STATUS {
      if (buffer == nullptr || valid_pool_type(type) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      // pool_memory does the bookkeeping, including the allocation count and the map key, so
      // blocks from this service and blocks handed out by other fakes are tracked alike.
      void* start = fw().pool_memory(size, type);
      if (start == nullptr) return EFI_OUT_OF_RESOURCES;
      *buffer = start;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS FreePool(void* buffer) {
    return fw().gate("FreePool", format("%p", buffer), [&]() -> EFI_STATUS {
      // A null pointer, a pointer into the middle of a block and a block that was already freed
      // all miss the map and get an error.
      auto it = in().pool.find(reinterpret_cast<std::uintptr_t>(buffer));
      if (it == in().pool.end()) return EFI_INVALID_PARAMETER;
      // Released before the entry is erased, because the entry supplies the page range.
      in().release(it->second.first_page, it->second.page_count);
      in().pool.erase(it);
      ++fw().pool_frees_;
      ++fw().map_key_;
      return EFI_SUCCESS;
    });
  }

  // The notify function and its context are not kept, so a notification function is never called.
  static EFI_STATUS CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* event) {
    return fw().gate("CreateEvent", format("0x%x", type), [&]() -> EFI_STATUS {
      if (event == nullptr) return EFI_INVALID_PARAMETER;
      in().events.push_back(std::make_unique<firmware::internals::event_record>());
      in().events.back()->type = type;
      *event = in().events.back().get();
      return EFI_SUCCESS;
    });
  }
  static firmware::internals::event_record* find_event(EFI_EVENT event) {
    for (auto& e : in().events) {
      if (e.get() == event) return e.get();
    }
    return nullptr;
  }
  static EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time) {
    return fw().gate("SetTimer", format("%u, %llu", type, static_cast<unsigned long long>(time)),
                     [&]() -> EFI_STATUS {
                       auto* e = find_event(event);
                       if (e == nullptr) return EFI_INVALID_PARAMETER;
                       // The time is only logged; a periodic and a relative timer both just set
                       // the flag, and TimerCancel clears it.
                       e->timer_set = type != TimerCancel;
                       return EFI_SUCCESS;
                     });
  }
  // The console's WaitForKey is signalled while keys are queued; a set timer always is.
  static EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
    return fw().gate("WaitForEvent", format("%lu", static_cast<unsigned long>(count)),
                     [&]() -> EFI_STATUS {
                       if (count == 0 || events == nullptr || index == nullptr)
                         return EFI_INVALID_PARAMETER;
                       // The lowest signalled index wins. With a key event at index 0 and a set
                       // timer at index 1, a queued key answers 0 and an empty queue answers 1.
                       for (UINTN i = 0; i < count; ++i) {
                         if (events[i] == in().con_in->WaitForKey && !fw().keys_.empty()) {
                           *index = i;
                           return EFI_SUCCESS;
                         }
                         auto* e = find_event(events[i]);
                         // The flag stays set after the wait, so a later wait on the same timer
                         // also returns at once, until it is cancelled or closed.
                         if (e != nullptr && e->timer_set) {
                           *index = i;
                           return EFI_SUCCESS;
                         }
                       }
                       return EFI_UNSUPPORTED;  // would wait for ever
                     });
  }
  static EFI_STATUS SignalEvent(EFI_EVENT) {
    return fw().gate("SignalEvent", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS CloseEvent(EFI_EVENT event) {
    return fw().gate("CloseEvent", "", [&]() -> EFI_STATUS {
      auto& list = in().events;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == event) {
          list.erase(it);
          return EFI_SUCCESS;
        }
      }
      return EFI_INVALID_PARAMETER;
    });
  }
  static EFI_STATUS CheckEvent(EFI_EVENT) {
    // Answers the same for every event, even one whose timer is set; only WaitForEvent looks at
    // timers and keys.
    return fw().gate("CheckEvent", "", [] { return EFI_NOT_READY; });
  }

  static EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* guid, EFI_INTERFACE_TYPE,
                                             void* interface) {
    return fw().gate("InstallProtocolInterface", guid ? guid_name(*guid) : "null",
                     [&]() -> EFI_STATUS {
                       if (handle == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
                       // A null handle asks for a new one, and the caller receives it even though
                       // the lookup below is then bound to succeed.
                       if (*handle == nullptr) *handle = fw().new_handle();
                       if (in().find_handle(*handle) == nullptr) return EFI_INVALID_PARAMETER;
                       // If the handle already carries this protocol, its interface is replaced.
                       fw().install_protocol(*handle, *guid, interface);
                       return EFI_SUCCESS;
                     });
  }
  static EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE, EFI_GUID*, void*, void*) {
    return fw().gate("ReinstallProtocolInterface", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* guid, void* iface) {
    return fw().gate("UninstallProtocolInterface", guid ? guid_name(*guid) : "null",
                     [&]() -> EFI_STATUS {
                       handle_record* h = in().find_handle(handle);
                       if (h == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
                       for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it) {
                         // Both the GUID and the interface pointer must match. The handle itself
                         // stays, even without protocols, and is still found by an AllHandles
                         // search.
                         if (it->first == *guid && it->second == iface) {
                           h->protocols.erase(it);
                           return EFI_SUCCESS;
                         }
                       }
                       return EFI_NOT_FOUND;
                     });
  }
  static EFI_STATUS HandleProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface) {
    return fw().gate("HandleProtocol", guid ? guid_name(*guid) : "null", [&]() -> EFI_STATUS {
      if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
      handle_record* h = in().find_handle(handle);
      if (h == nullptr) return EFI_INVALID_PARAMETER;
      for (auto& [g, p] : h->protocols) {
        if (g == *guid) {
          *interface = p;
          return EFI_SUCCESS;
        }
      }
      return EFI_UNSUPPORTED;
    });
  }
  static EFI_STATUS RegisterProtocolNotify(EFI_GUID*, EFI_EVENT, void**) {
    return fw().gate("RegisterProtocolNotify", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void*, UINTN* size,
                                 EFI_HANDLE* buffer) {
    std::string detail = format("%s, %s, %lu", type == ByProtocol ? "ByProtocol" : "AllHandles",
                                guid ? guid_name(*guid).c_str() : "null",
                                size ? static_cast<unsigned long>(*size) : 0ul);
    return fw().gate("LocateHandle", detail, [&]() -> EFI_STATUS {
      if (size == nullptr) return EFI_INVALID_PARAMETER;
      if (type == ByProtocol && guid == nullptr) return EFI_INVALID_PARAMETER;
      if (type == ByRegisterNotify) return EFI_UNSUPPORTED;
      std::vector<EFI_HANDLE> found;
      for (auto& h : in().handles) {
        bool match = type == AllHandles;
        // For AllHandles `match` is already true and the protocols make no difference; otherwise
        // one equal GUID is enough.
        for (auto& [g, p] : h->protocols) match = match || g == *guid;
        if (match) found.push_back(h.get());
      }
      if (found.empty()) return EFI_NOT_FOUND;
      UINTN needed = found.size() * sizeof(EFI_HANDLE);
      // The usual first call: a size too small, often 0, yields the needed byte count and leaves
      // the buffer untouched.
      if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      if (buffer == nullptr) return EFI_INVALID_PARAMETER;
      // Just the real handles are copied. The size reported next may be larger by
      // locate_handle_overstatement, which lets a test see how the caller treats such a count.
      std::memcpy(buffer, found.data(), needed);
      *size = needed + fw().locate_handle_overstatement;
      return EFI_SUCCESS;
    });
  }

  static std::size_t node_length(const EFI_DEVICE_PATH_PROTOCOL* node) {
    // Put together from bytes, low byte first, because a node may begin at any address.
    return node->Length[0] | (node->Length[1] << 8);
  }
  static bool is_end(const EFI_DEVICE_PATH_PROTOCOL* node) {
    return node->Type == END_DEVICE_PATH_TYPE;
  }
  // Number of bytes of `path` that the device path `prefix` (up to its end node) matches
  // node by node, or 0 when it does not match.
  static std::size_t match_prefix(const EFI_DEVICE_PATH_PROTOCOL* prefix,
                                  const EFI_DEVICE_PATH_PROTOCOL* path) {
    std::size_t matched = 0;
    auto* p = reinterpret_cast<const std::uint8_t*>(prefix);
    auto* q = reinterpret_cast<const std::uint8_t*>(path);
    // For a prefix of one 20-byte vendor node and a path of that node plus a file node the result
    // is 20. A prefix that is only an end node gives 0, the same as a mismatch, and so never
    // counts as a match.
    while (!is_end(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p))) {
      auto* a = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p);
      auto* b = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(q);
      std::size_t n = node_length(a);
      // The path's own end and length are tested before memcmp, so the comparison stays within a
      // node that the path really has. A length below 4 would stop the walk from advancing.
      if (n < 4 || is_end(b) || node_length(b) != n || std::memcmp(a, b, n) != 0) return 0;
      p += n;
      q += n;
      matched += n;
    }
    return matched == 0 ? 0 : matched;
  }
  static EFI_STATUS LocateDevicePath(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device) {
    return fw().gate("LocateDevicePath", guid ? guid_name(*guid) : "null", [&]() -> EFI_STATUS {
      if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr)
        return EFI_INVALID_PARAMETER;
      std::size_t best = 0;
      handle_record* best_handle = nullptr;
      for (auto& h : in().handles) {
        void* dp = nullptr;
        bool has_protocol = false;
        for (auto& [g, p] : h->protocols) {
          if (g == EFI_DEVICE_PATH_PROTOCOL_GUID) dp = p;
          if (g == *guid) has_protocol = true;
        }
        // A handle qualifies only if it has both a device path and the requested protocol.
        if (dp == nullptr || !has_protocol) continue;
        std::size_t n = match_prefix(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(dp), *path);
        // The longest matching path wins, so a partition is preferred to the disk that contains
        // it; at equal length the strict comparison keeps the handle created first.
        if (n > best) {
          best = n;
          best_handle = h.get();
        }
      }
      // Leaves before either output is written, so a failed search keeps the caller's path
      // pointer. On success the pointer moves past the matched bytes to the rest of the path,
      // which may be just its end node.
      if (best_handle == nullptr) return EFI_NOT_FOUND;
      *device = best_handle;
      *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<std::uint8_t*>(*path) +
                                                          best);
      return EFI_SUCCESS;
    });
  }
  static EFI_STATUS InstallConfigurationTable(EFI_GUID* guid, void* table) {
    return fw().gate(
        "InstallConfigurationTable",
        format("%s, %s", guid ? guid_name(*guid).c_str() : "null", table ? "table" : "null"),
        [&]() -> EFI_STATUS {
          if (guid == nullptr) return EFI_INVALID_PARAMETER;
          EFI_SYSTEM_TABLE* st = fw().system_table_;
          auto* entries = in().config;
          for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
            if (entries[i].VendorGuid == *guid) {
              // Installing under a known GUID swaps the pointer in place, so there is at most one
              // entry per GUID and the count stays the same.
              if (table != nullptr) {
                entries[i].VendorTable = table;
              } else {
                // A null table removes the entry. The later ones move down by one, because readers
                // walk the first NumberOfTableEntries slots and expect no gap.
                for (UINTN j = i + 1; j < st->NumberOfTableEntries; ++j)
                  entries[j - 1] = entries[j];
                --st->NumberOfTableEntries;
              }
              return EFI_SUCCESS;
            }
          }
          if (table == nullptr) return EFI_NOT_FOUND;
          if (st->NumberOfTableEntries == in().config_capacity) return EFI_OUT_OF_RESOURCES;
          entries[st->NumberOfTableEntries++] = {*guid, table};
          return EFI_SUCCESS;
        });
  }
  static EFI_STATUS LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN,
                              EFI_HANDLE*) {
    return fw().gate("LoadImage", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS StartImage(EFI_HANDLE, UINTN*, CHAR16**) {
    return fw().gate("StartImage", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) {
    return fw().gate("Exit", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS UnloadImage(EFI_HANDLE) {
    return fw().gate("UnloadImage", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS ExitBootServices(EFI_HANDLE handle, UINTN key) {
    return fw().gate("ExitBootServices", format("%lu", static_cast<unsigned long>(key)),
                     [&]() -> EFI_STATUS {
                       // Runs before the key is compared, so a hook that allocates or frees memory
                       // makes the caller's key stale, and the caller has to fetch the map again.
                       if (fw().before_exit) fw().before_exit();
                       if (handle != fw().image_handle_) return EFI_INVALID_PARAMETER;
                       if (key != fw().map_key_) return EFI_INVALID_PARAMETER;
                       // From now on enter turns away boot services, while runtime services stay
                       // usable.
                       fw().exited_ = true;
                       return EFI_SUCCESS;
                     });
  }
  static EFI_STATUS GetNextMonotonicCount(UINT64* count) {
    return fw().gate("GetNextMonotonicCount", "", [&]() -> EFI_STATUS {
      // Shared by all firmware instances of the process, so the count keeps rising from one test
      // to the next instead of starting again at 1.
      static UINT64 counter = 0;
      if (count == nullptr) return EFI_INVALID_PARAMETER;
      *count = ++counter;
      return EFI_SUCCESS;
    });
  }
  static EFI_STATUS Stall(UINTN us) {
    return fw().gate("Stall", format("%lu", static_cast<unsigned long>(us)),
                     [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) {
    return fw().gate("SetWatchdogTimer", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) {
    return fw().gate("ConnectController", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
    return fw().gate("DisconnectController", format("%p", controller), [&]() -> EFI_STATUS {
      // Only checks that the handle exists; its protocols stay installed.
      return in().find_handle(controller) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    });
  }
  static EFI_STATUS OpenProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface, EFI_HANDLE,
                                 EFI_HANDLE, UINT32) {
    return fw().gate("OpenProtocol", guid ? guid_name(*guid) : "null", [&]() -> EFI_STATUS {
      handle_record* h = in().find_handle(handle);
      if (h == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
      for (auto& [g, p] : h->protocols) {
        if (g == *guid) {
          // The interface pointer may be null, which makes the call a plain test for the
          // protocol's presence.
          if (interface) *interface = p;
          return EFI_SUCCESS;
        }
      }
      return EFI_UNSUPPORTED;
    });
  }
  static EFI_STATUS CloseProtocol(EFI_HANDLE, EFI_GUID*, EFI_HANDLE, EFI_HANDLE) {
    return fw().gate("CloseProtocol", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS OpenProtocolInformation(EFI_HANDLE, EFI_GUID*,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) {
    return fw().gate("OpenProtocolInformation", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS ProtocolsPerHandle(EFI_HANDLE, EFI_GUID***, UINTN*) {
    return fw().gate("ProtocolsPerHandle", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, EFI_GUID*, void*, UINTN*,
                                       EFI_HANDLE**) {
    return fw().gate("LocateHandleBuffer", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS LocateProtocol(EFI_GUID* guid, void*, void** interface) {
    return fw().gate("LocateProtocol", guid ? guid_name(*guid) : "null", [&]() -> EFI_STATUS {
      if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
      // With several providers, the handle created first answers.
      for (auto& h : in().handles) {
        for (auto& [g, p] : h->protocols) {
          if (g == *guid) {
            *interface = p;
            return EFI_SUCCESS;
          }
        }
      }
      *interface = nullptr;
      return EFI_NOT_FOUND;
    });
  }
  static EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE*, ...) {
    return fw().gate("InstallMultipleProtocolInterfaces", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE, ...) {
    return fw().gate("UninstallMultipleProtocolInterfaces", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS CalculateCrc32(void*, UINTN, UINT32*) {
    return fw().gate("CalculateCrc32", "", [] { return EFI_UNSUPPORTED; });
  }
  static void CopyMem(void* d, void* s, UINTN n) {
    fw().log_void("CopyMem", "");
    // UEFI's CopyMem allows source and destination to overlap, hence memmove.
    std::memmove(d, s, n);
  }
  static void SetMem(void* b, UINTN n, UINT8 v) {
    fw().log_void("SetMem", "");
    std::memset(b, v, n);
  }
  static EFI_STATUS CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID*,
                                  EFI_EVENT*) {
    return fw().gate("CreateEventEx", "", [] { return EFI_UNSUPPORTED; });
  }

  // Runtime services ---------------------------------------------------------------------------

  static EFI_STATUS GetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) {
    // The trailing `false` marks a runtime service, here and in the thunks that follow, so the
    // call is still answered after ExitBootServices.
    return fw().gate(
        "GetTime", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS SetTime(EFI_TIME*) {
    return fw().gate(
        "SetTime", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
    return fw().gate(
        "GetWakeupTime", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS SetWakeupTime(BOOLEAN, EFI_TIME*) {
    return fw().gate(
        "SetWakeupTime", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS SetVirtualAddressMap(UINTN size, UINTN dsize, UINT32 version,
                                         EFI_MEMORY_DESCRIPTOR* map) {
    std::string detail = format("%lu, %lu, %u", static_cast<unsigned long>(size),
                                static_cast<unsigned long>(dsize), version);
    return fw().gate(
        "SetVirtualAddressMap", detail,
        [&]() -> EFI_STATUS {
          // The raw bytes are copied, so a test can examine the map with the caller's own
          // descriptor size after the caller's buffer has gone or been changed.
          firmware::virtual_map_call c{size, dsize, version, {}};
          if (map != nullptr && size > 0) {
            auto* bytes = reinterpret_cast<const std::uint8_t*>(map);
            c.map.assign(bytes, bytes + size);
          }
          fw().virtual_map_calls.push_back(std::move(c));
          // The result is whatever the test set; no address is converted.
          return fw().virtual_map_status;
        },
        false);
  }
  static EFI_STATUS ConvertPointer(UINTN, void**) {
    return fw().gate(
        "ConvertPointer", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static std::string variable_key(const EFI_GUID& guid) {
    // The explicit length keeps zero bytes inside the GUID; a C string would end at the first of
    // them.
    return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
  }
  static EFI_STATUS GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* data_size,
                                void* data) {
    std::string detail = name ? utf16_to_utf8(name) : "null";
    return fw().gate(
        "GetVariable", detail,
        [&]() -> EFI_STATUS {
          if (name == nullptr || guid == nullptr || data_size == nullptr)
            return EFI_INVALID_PARAMETER;
          auto it = in().variables.find({std::u16string(name), variable_key(*guid)});
          if (it == in().variables.end()) return EFI_NOT_FOUND;
          const variable& v = it->second;
          // Needs no buffer yet, so a call with size 0 and null data learns the value's size. The
          // attributes are not written in this case.
          if (*data_size < v.data.size()) {
            *data_size = v.data.size();
            return EFI_BUFFER_TOO_SMALL;
          }
          // An empty value has nothing to copy, so a null buffer is accepted for it.
          if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
          if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
          *data_size = v.data.size();
          if (attributes) *attributes = v.attributes;
          return EFI_SUCCESS;
        },
        false);
  }
  static EFI_STATUS GetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) {
    return fw().gate(
        "GetNextVariableName", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS SetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size,
                                void* data) {
    std::string detail = format("%s, 0x%x, %lu", name ? utf16_to_utf8(name).c_str() : "null",
                                attributes, static_cast<unsigned long>(size));
    return fw().gate(
        "SetVariable", detail,
        [&]() -> EFI_STATUS {
          if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
          auto key = std::make_pair(std::u16string(name), variable_key(*guid));
          // Size 0 or no attributes deletes the variable, and deleting one that does not exist is
          // EFI_NOT_FOUND.
          if (size == 0 || attributes == 0) {
            return in().variables.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
          }
          auto* bytes = static_cast<const std::uint8_t*>(data);
          // Replaces both the attributes and the whole value; nothing of an earlier value stays.
          in().variables[key] = {attributes, std::vector<std::uint8_t>(bytes, bytes + size)};
          return EFI_SUCCESS;
        },
        false);
  }
  static EFI_STATUS GetNextHighMonotonicCount(UINT32*) {
    return fw().gate(
        "GetNextHighMonotonicCount", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static void ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, void*) {
    // Returns to the caller after logging, unlike a real reset, so the code after the call runs
    // too.
    fw().log_void("ResetSystem", "", false);
  }
  static EFI_STATUS UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
    return fw().gate(
        "UpdateCapsule", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*,
                                             EFI_RESET_TYPE*) {
    return fw().gate(
        "QueryCapsuleCapabilities", "", [] { return EFI_UNSUPPORTED; }, false);
  }
  static EFI_STATUS QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) {
    return fw().gate(
        "QueryVariableInfo", "", [] { return EFI_UNSUPPORTED; }, false);
  }

  // Console ------------------------------------------------------------------------------------

  static EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* text) {
    return fw().gate("OutputString", "", [&]() -> EFI_STATUS {
      if (text == nullptr) return EFI_INVALID_PARAMETER;
      // Each string is kept as a separate entry, so the way the text was split over calls is not
      // lost; console_units joins them.
      fw().handovers_.emplace_back(text);
      return EFI_SUCCESS;
    });
  }
  static EFI_STATUS TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
    return fw().gate("ConOut.Reset", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16*) {
    return fw().gate("TestString", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN*, UINTN*) {
    return fw().gate("ConOut.QueryMode", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) {
    return fw().gate("ConOut.SetMode", "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) {
    return fw().gate("SetAttribute", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
    return fw().gate("ClearScreen", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
    return fw().gate("SetCursorPosition", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
    return fw().gate("EnableCursor", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
    return fw().gate("ConIn.Reset", "", [] { return EFI_SUCCESS; });
  }
  static EFI_STATUS ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    return fw().gate("ReadKeyStroke", "", [&]() -> EFI_STATUS {
      if (key == nullptr) return EFI_INVALID_PARAMETER;
      // An empty queue is reported without waiting. Taking the last key also ends the signalled
      // state that WaitForEvent sees for WaitForKey.
      if (fw().keys_.empty()) return EFI_NOT_READY;
      *key = fw().keys_.front();
      fw().keys_.erase(fw().keys_.begin());
      return EFI_SUCCESS;
    });
  }
};

// ---------------------------------------------------------------------------------------------

firmware& firmware::current() {
  if (current_firmware == nullptr) throw std::logic_error("no fake firmware");
  return *current_firmware;
}

firmware::firmware(options opts) : internals_(std::make_unique<internals>()) {
  // Arena, current pointer and the global system table exist once per process, so a second live
  // instance would overwrite the first one's state.
  if (current_firmware != nullptr) throw std::logic_error("one fake firmware at a time");
  descriptor_size_ = opts.descriptor_size;
  arena_mapping& m = mapping(opts.arena_bytes);
  internals& s = *internals_;
  s.base = m.base;
  // The size asked for, not m.size: the mapping may be larger, left by an earlier firmware, and
  // the part beyond this size is not used.
  s.size = opts.arena_bytes;
  s.pages.assign(s.size / page, page_state{});
  // Everything starts as free and unreadable; allocations open exactly what they hand out.
  FAKE_POISON(s.base, s.size);
  current_firmware = this;
  // The CPU and startup fakes are globals, so each firmware starts them afresh and no state leaks
  // from the test before.
  cpu = {};
  startup = {};

  // The firmware's own ranges at the bottom of the arena: its code, its runtime regions, and
  // the data pages that hold the tables below.
  set_memory(0, 16, EfiBootServicesCode);
  set_memory(16 * page, 16, EfiRuntimeServicesCode, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
  set_memory(32 * page, 16, EfiRuntimeServicesData, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);

  // Value-initialised in arena memory, so a table entry that is not assigned below is null. Every
  // table gets pages of its own, and a read past its end is reported.
  system_table_ = new (firmware_memory(sizeof(EFI_SYSTEM_TABLE))) EFI_SYSTEM_TABLE{};
  boot_services_ = new (firmware_memory(sizeof(EFI_BOOT_SERVICES))) EFI_BOOT_SERVICES{};
  runtime_services_ = new (firmware_memory(sizeof(EFI_RUNTIME_SERVICES))) EFI_RUNTIME_SERVICES{};
  s.con_out = new (firmware_memory(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL)))
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{};
  s.con_in = new (firmware_memory(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL)))
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL{};
  s.config = static_cast<EFI_CONFIGURATION_TABLE*>(
      firmware_memory(sizeof(EFI_CONFIGURATION_TABLE) * s.config_capacity));
  loaded_image_ =
      new (firmware_memory(sizeof(EFI_LOADED_IMAGE_PROTOCOL))) EFI_LOADED_IMAGE_PROTOCOL{};
  // Static, because the system table keeps a pointer to it after the constructor has returned.
  static const CHAR16 vendor[] = u"Fake firmware";

  EFI_SYSTEM_TABLE& st = *system_table_;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // UEFI encodes the revision as the major number in the upper half and the minor number times ten
  // in the lower: 2 and 70 mean 2.7.
  st.Hdr.Revision = (2u << 16) | 70;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = const_cast<CHAR16*>(vendor);
  st.FirmwareRevision = 0x10000;
  st.ConIn = s.con_in;
  st.ConOut = s.con_out;
  // Error output shares the console's protocol, so both end up in the same list of strings.
  st.StdErr = s.con_out;
  st.BootServices = boot_services_;
  st.RuntimeServices = runtime_services_;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = s.config;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& out = *s.con_out;
  out.Reset = thunks::TextReset;
  out.OutputString = thunks::OutputString;
  out.TestString = thunks::TestString;
  out.QueryMode = thunks::TextQueryMode;
  out.SetMode = thunks::TextSetMode;
  out.SetAttribute = thunks::SetAttribute;
  out.ClearScreen = thunks::ClearScreen;
  out.SetCursorPosition = thunks::SetCursorPosition;
  out.EnableCursor = thunks::EnableCursor;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL& inp = *s.con_in;
  inp.Reset = thunks::InputReset;
  inp.ReadKeyStroke = thunks::ReadKeyStroke;
  // An ordinary event record that is never given a timer here; WaitForEvent recognises its address
  // and looks at the key queue instead.
  s.events.push_back(std::make_unique<internals::event_record>());
  inp.WaitForKey = s.events.back().get();

  EFI_BOOT_SERVICES& bs = *boot_services_;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs.RaiseTPL = thunks::RaiseTPL;
  bs.RestoreTPL = thunks::RestoreTPL;
  bs.AllocatePages = thunks::AllocatePages;
  bs.FreePages = thunks::FreePages;
  bs.GetMemoryMap = thunks::GetMemoryMap;
  bs.AllocatePool = thunks::AllocatePool;
  bs.FreePool = thunks::FreePool;
  bs.CreateEvent = thunks::CreateEvent;
  bs.SetTimer = thunks::SetTimer;
  bs.WaitForEvent = thunks::WaitForEvent;
  bs.SignalEvent = thunks::SignalEvent;
  bs.CloseEvent = thunks::CloseEvent;
  bs.CheckEvent = thunks::CheckEvent;
  bs.InstallProtocolInterface = thunks::InstallProtocolInterface;
  bs.ReinstallProtocolInterface = thunks::ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = thunks::UninstallProtocolInterface;
  bs.HandleProtocol = thunks::HandleProtocol;
  bs.RegisterProtocolNotify = thunks::RegisterProtocolNotify;
  bs.LocateHandle = thunks::LocateHandle;
  bs.LocateDevicePath = thunks::LocateDevicePath;
  bs.InstallConfigurationTable = thunks::InstallConfigurationTable;
  bs.LoadImage = thunks::LoadImage;
  bs.StartImage = thunks::StartImage;
  bs.Exit = thunks::Exit;
  bs.UnloadImage = thunks::UnloadImage;
  bs.ExitBootServices = thunks::ExitBootServices;
  bs.GetNextMonotonicCount = thunks::GetNextMonotonicCount;
  bs.Stall = thunks::Stall;
  bs.SetWatchdogTimer = thunks::SetWatchdogTimer;
  bs.ConnectController = thunks::ConnectController;
  bs.DisconnectController = thunks::DisconnectController;
  bs.OpenProtocol = thunks::OpenProtocol;
  bs.CloseProtocol = thunks::CloseProtocol;
  bs.OpenProtocolInformation = thunks::OpenProtocolInformation;
  bs.ProtocolsPerHandle = thunks::ProtocolsPerHandle;
  bs.LocateHandleBuffer = thunks::LocateHandleBuffer;
  bs.LocateProtocol = thunks::LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = thunks::InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = thunks::UninstallMultipleProtocolInterfaces;
  bs.CalculateCrc32 = thunks::CalculateCrc32;
  bs.CopyMem = thunks::CopyMem;
  bs.SetMem = thunks::SetMem;
  bs.CreateEventEx = thunks::CreateEventEx;

  EFI_RUNTIME_SERVICES& rs = *runtime_services_;
  rs.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rs.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  rs.GetTime = thunks::GetTime;
  rs.SetTime = thunks::SetTime;
  rs.GetWakeupTime = thunks::GetWakeupTime;
  rs.SetWakeupTime = thunks::SetWakeupTime;
  rs.SetVirtualAddressMap = thunks::SetVirtualAddressMap;
  rs.ConvertPointer = thunks::ConvertPointer;
  rs.GetVariable = thunks::GetVariable;
  rs.GetNextVariableName = thunks::GetNextVariableName;
  rs.SetVariable = thunks::SetVariable;
  rs.GetNextHighMonotonicCount = thunks::GetNextHighMonotonicCount;
  rs.ResetSystem = thunks::ResetSystem;
  rs.UpdateCapsule = thunks::UpdateCapsule;
  rs.QueryCapsuleCapabilities = thunks::QueryCapsuleCapabilities;
  rs.QueryVariableInfo = thunks::QueryVariableInfo;

  // The image and the device it was loaded from.
  image_handle_ = new_handle();
  device_handle_ = new_handle();
  EFI_LOADED_IMAGE_PROTOCOL& li = *loaded_image_;
  li.Revision = 0x1000;
  li.SystemTable = system_table_;
  li.DeviceHandle = device_handle_;
  // The image is one zeroed page of loader code, so it appears in the memory map with the type
  // that ImageCodeType names.
  li.ImageBase = firmware_memory(page, EfiLoaderCode);
  li.ImageSize = page;
  li.ImageCodeType = EfiLoaderCode;
  li.ImageDataType = EfiLoaderData;
  install(image_handle_, loaded_image_);

  ::system_table = system_table_;
}

firmware::~firmware() {
  ::system_table = nullptr;
  current_firmware = nullptr;
  // The mapping stays for the next firmware, so all marks are lifted here. The internals are a
  // member and still exist at this point.
  FAKE_UNPOISON(internals_->base, internals_->size);
}

// ---------------------------------------------------------------------------------------------

std::optional<EFI_STATUS> firmware::enter(call& c, bool boot_service) {
  // A boot service after the exit is refused and marked in the log. This comes before the
  // switches, so such a call uses up no planned failure.
  if (boot_service && exited_) {
    // The stub must not use boot services after leaving them.
    c.detail += " [after ExitBootServices]";
    return EFI_UNSUPPORTED;
  }
  std::optional<EFI_STATUS> forced;
  // Every matching switch counts the call, even when another one fires on it. With two switches
  // for the same service, set to 1 and 2, the first call fires the first and lowers the second to
  // 1, and the next call fires the second.
  for (auto it = internals_->switches.begin(); it != internals_->switches.end();) {
    if (it->service.empty() || it->service == c.service) {
      if (--it->remaining == 0) {
        // If several run out on the same call, the one planned first supplies the status; the
        // others are used up as well.
        if (!forced) forced = it->status;
        it = internals_->switches.erase(it);
        // erase has already returned the next element, so the increment at the end must be
        // skipped.
        continue;
      }
    }
    ++it;
  }
  // The hook is asked only when no switch fired, so a planned failure takes precedence over it.
  if (!forced && intercept) forced = intercept(c);
  return forced;
}

// For services that return no status: the call is recorded, but neither the switches nor the hook
// see it, so it cannot be made to fail and does not count towards a planned failure.
void firmware::log_void(const char* service, std::string detail, bool boot_service) {
  std::string d = std::move(detail);
  if (boot_service && exited_) d += " [after ExitBootServices]";
  calls_.push_back(call{service, std::move(d), EFI_SUCCESS});
}

// `nth` starts at 1 and counts matching calls from this moment, not from the start of the
// firmware. Each switch fires once.
void firmware::fail_call(std::string_view service, unsigned nth, EFI_STATUS status) {
  internals_->switches.push_back({std::string(service), nth, status});
}

void firmware::fail_any_call(unsigned nth, EFI_STATUS status) {
  // An empty service name matches every call that goes through enter, runtime services included.
  internals_->switches.push_back({std::string(), nth, status});
}

std::vector<std::string> firmware::names() const {
  std::vector<std::string> out;
  for (const call& c : calls_) out.push_back(c.service);
  return out;
}

std::size_t firmware::count(std::string_view service) const {
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const call& c) { return c.service == service; }));
}

std::vector<std::string> firmware::details(std::string_view service) const {
  std::vector<std::string> out;
  for (const call& c : calls_) {
    if (c.service == service) out.push_back(c.detail);
  }
  return out;
}

// Load options ----------------------------------------------------------------------------------

void firmware::set_load_options_bytes(const void* bytes, std::size_t size) {
  // The block is exactly as long as the options, so reading past them is reported. A size of 0
  // gives a null pointer instead of an empty block.
  void* memory = size ? firmware_memory(size) : nullptr;
  if (size) std::memcpy(memory, bytes, size);
  loaded_image_->LoadOptions = memory;
  loaded_image_->LoadOptionsSize = static_cast<UINT32>(size);
}

void firmware::set_load_options(std::u16string_view text, bool with_nul) {
  std::u16string units(text);
  if (with_nul) units.push_back(u'\0');
  // The size is in bytes: u"ab" with its NUL is 3 units and gives 6.
  set_load_options_bytes(units.data(), units.size() * sizeof(char16_t));
}

// Nothing is copied or checked, so pointer and size may contradict each other on purpose, such as
// a null pointer with a size.
void firmware::set_load_options_raw(void* pointer, UINT32 size) {
  loaded_image_->LoadOptions = pointer;
  loaded_image_->LoadOptionsSize = size;
}

// Console ---------------------------------------------------------------------------------------

std::u16string firmware::console_units() const {
  std::u16string all;
  for (const auto& h : handovers_) all += h;
  return all;
}

std::string firmware::console_text() const {
  std::u16string all = console_units();
  std::u16string cleaned;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Drops a CR only when an LF follows; a lone CR stays. As the strings were joined first, this
    // also works for a pair split over two OutputString calls.
    if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') continue;
    cleaned.push_back(all[i]);
  }
  std::string out;
  for (char16_t u : cleaned) {
    // Units below 0x100 become one raw byte of the same value and are not encoded: 0xE9 gives the
    // byte E9, while U+20AC gives E2 82 AC.
    if (u < 0x100) {
      out += static_cast<char>(u);
    } else {
      out += utf16_to_utf8(std::u16string_view(&u, 1));
    }
  }
  return out;
}

// Memory ----------------------------------------------------------------------------------------

std::uintptr_t firmware::arena_base() const {
  return reinterpret_cast<std::uintptr_t>(internals_->base);
}

std::size_t firmware::arena_size() const { return internals_->size; }

// `offset` is in bytes and must be page-aligned, while `count` is in pages. Present contents and
// owners are not considered, so ranges are best laid out before anything is allocated in them.
void firmware::set_memory(std::size_t offset, std::size_t count, EFI_MEMORY_TYPE type,
                          UINT64 attribute) {
  internals& s = *internals_;
  std::size_t first = offset / page;
  if (offset % page != 0 || first + count > s.pages.size())
    throw std::out_of_range("set_memory outside the arena");
  for (std::size_t i = first; i < first + count; ++i) {
    // Conventional memory becomes available to the allocators; every other type belongs to the
    // firmware and cannot be released with FreePages.
    s.pages[i].kind = type == EfiConventionalMemory ? page_kind::free : page_kind::firmware;
    s.pages[i].type = type;
    s.pages[i].attribute = attribute;
  }
  if (type == EfiConventionalMemory) {
    FAKE_POISON(s.base + offset, count * page);
  } else {
    FAKE_UNPOISON(s.base + offset, count * page);
  }
  ++map_key_;
}

std::vector<EFI_MEMORY_DESCRIPTOR> firmware::memory_map() const {
  const internals& s = *internals_;
  std::vector<EFI_MEMORY_DESCRIPTOR> list;
  for (std::size_t i = 0; i < s.pages.size();) {
    std::size_t j = i + 1;
    // Neighbours join when type and attribute agree, whoever holds them: an EfiLoaderData pool
    // block next to EfiLoaderData pages makes one descriptor.
    while (j < s.pages.size() && s.pages[j].type == s.pages[i].type &&
           s.pages[j].attribute == s.pages[i].attribute)
      ++j;
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = s.pages[i].type;
    d.PhysicalStart = s.address_of(i);
    d.VirtualStart = 0;
    d.NumberOfPages = j - i;
    d.Attribute = s.pages[i].attribute;
    list.push_back(d);
    i = j;
  }
  // Last, so the hook sees the finished list and can change, add or remove descriptors without
  // touching the page states.
  if (map_hook) map_hook(list);
  return list;
}

std::vector<pool_block> firmware::pool_blocks() const {
  std::vector<pool_block> out;
  // The map is ordered by address, so the blocks are listed from low to high whatever the order of
  // allocation.
  for (const auto& [address, entry] : internals_->pool)
    out.push_back({reinterpret_cast<void*>(address), entry.size, entry.type});
  return out;
}

std::vector<page_run> firmware::page_runs() const {
  const internals& s = *internals_;
  std::vector<page_run> out;
  for (std::size_t i = 0; i < s.pages.size();) {
    // Only memory from AllocatePages counts; pool blocks and firmware data are passed over.
    if (s.pages[i].kind != page_kind::pages) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Adjacent allocations of the same type merge into one run, so the number of runs can be
    // smaller than the number of AllocatePages calls.
    while (j < s.pages.size() && s.pages[j].kind == page_kind::pages &&
           s.pages[j].type == s.pages[i].type)
      ++j;
    out.push_back({s.address_of(i), j - i, s.pages[i].type});
    i = j;
  }
  return out;
}

void* firmware::pool_memory(std::size_t bytes, EFI_MEMORY_TYPE type) {
  internals& s = *internals_;
  // Rounds up to whole pages with at least one, so even a block of 0 bytes has an address of its
  // own: 1 byte takes 1 page and 4097 bytes take 2.
  std::size_t count = std::max<std::size_t>(1, (bytes + page - 1) / page);
  std::size_t first = 0;
  if (!s.find_highest(count, ~UINT64{0}, &first)) return nullptr;
  s.take(first, count, page_kind::pool, type);
  std::uint8_t* start = s.base + first * page;
  // Closes all the pages and then opens only the bytes asked for: of a 100-byte block, bytes 100
  // to 4095 stay poisoned and an overrun is reported.
  FAKE_POISON(start, count * page);
  FAKE_UNPOISON(start, bytes);
  s.pool[reinterpret_cast<std::uintptr_t>(start)] = {bytes, first, count, type};
  ++pool_allocations_;
  ++map_key_;
  return start;
}

void* firmware::firmware_memory(std::size_t bytes, EFI_MEMORY_TYPE type) {
  internals& s = *internals_;
  std::size_t count = std::max<std::size_t>(1, (bytes + page - 1) / page);
  // Firmware data grows up from just above the runtime regions, away from the allocator,
  // which hands out the highest free pages first.
  for (std::size_t first = 48; first + count <= s.pages.size(); ++first) {
    // Searches from the bottom for the first run that fits, skipping ranges that set_memory or an
    // earlier call has taken.
    if (!s.run_is_free(first, count)) continue;
    s.take(first, count, page_kind::firmware, type);
    std::uint8_t* start = s.base + first * page;
    // Clears the fill pattern from take. It has to happen before the tail is poisoned, since it
    // writes the whole pages.
    std::memset(start, 0, count * page);
    FAKE_POISON(start, count * page);
    FAKE_UNPOISON(start, bytes);
    ++map_key_;
    return start;
  }
  // Throws instead of returning null, so a test with too small an arena stops at its setup, and
  // callers use the result unchecked.
  throw std::runtime_error("fake firmware: arena full");
}

// Configuration tables --------------------------------------------------------------------------

void firmware::add_configuration_table(const EFI_GUID& guid, void* table) {
  internals& s = *internals_;
  EFI_SYSTEM_TABLE& st = *system_table_;
  for (UINTN i = 0; i < st.NumberOfTableEntries; ++i) {
    if (s.config[i].VendorGuid == guid) {
      s.config[i].VendorTable = table;
      return;
    }
  }
  s.config[st.NumberOfTableEntries++] = {guid, table};
}

void* firmware::configuration_table(const EFI_GUID& guid) const {
  for (UINTN i = 0; i < system_table_->NumberOfTableEntries; ++i) {
    if (internals_->config[i].VendorGuid == guid) return internals_->config[i].VendorTable;
  }
  return nullptr;
}

std::size_t firmware::configuration_table_count() const {
  return system_table_->NumberOfTableEntries;
}

// Variables -------------------------------------------------------------------------------------

void firmware::put_variable(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                            std::vector<std::uint8_t> data) {
  // Uses the thunks' key format, so a variable put here is what the GetVariable service finds, and
  // get_variable sees what the stub stored.
  internals_->variables[{std::u16string(name), thunks::variable_key(guid)}] = {attributes,
                                                                               std::move(data)};
}

std::optional<variable> firmware::get_variable(std::u16string_view name,
                                               const EFI_GUID& guid) const {
  auto it = internals_->variables.find({std::u16string(name), thunks::variable_key(guid)});
  if (it == internals_->variables.end()) return std::nullopt;
  // A copy, which later changes to the variable do not affect.
  return it->second;
}

// Handles ---------------------------------------------------------------------------------------

EFI_HANDLE firmware::new_handle() {
  internals_->handles.push_back(std::make_unique<handle_record>());
  // Ids rise from 1 and are not reused.
  internals_->handles.back()->id = internals_->next_handle_id++;
  return internals_->handles.back().get();
}

void firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  handle_record* h = internals_->find_handle(handle);
  // An unknown handle is a mistake in the test and throws; the InstallProtocolInterface thunk
  // rules it out beforehand and returns a status.
  if (h == nullptr) throw std::invalid_argument("install_protocol: unknown handle");
  for (auto& [g, p] : h->protocols) {
    if (g == guid) {
      // Overwrites the pointer in place, so a handle holds each GUID at most once and lookups can
      // stop at the first match.
      p = interface;
      return;
    }
  }
  h->protocols.emplace_back(guid, interface);
}

// Needs only the GUID, unlike the service, and quietly does nothing when the handle or the
// protocol is absent.
void firmware::uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  handle_record* h = internals_->find_handle(handle);
  if (h == nullptr) return;
  for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it) {
    if (it->first == guid) {
      h->protocols.erase(it);
      return;
    }
  }
}

}  // namespace fake
