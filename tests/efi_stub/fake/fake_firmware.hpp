// A fake UEFI firmware for host tests of the EFI stub.
//
// One `fake::firmware` at a time: constructing it sets the stub's `system_table` to its system
// table, destroying it clears the pointer again. Everything that the stub may read or keep an
// address of (the system table, the service tables, the loaded image, the load options, pool
// and pages) lies in one arena mapped below 4 GiB (MAP_32BIT, 2 MiB aligned), so that 32-bit
// truncations of firmware addresses stay exact on the 64-bit host. Under AddressSanitizer the
// arena is poisoned except for what is allocated, byte-exact for pool buffers and the load
// options, so a read or write past any firmware buffer stops the test.
//
//     fake::firmware fw;                         // 128 MiB arena, 48-byte descriptors
//     fw.set_load_options(u"quiet initrd=a");   // UTF-16 with a NUL unit
//     EFI_STATUS s = image_entry(fw.image_handle(), fw.table());
//     EXPECT_EQ(fw.console_text(), "...");
//     EXPECT_EQ(fw.names(), (std::vector<std::string>{"HandleProtocol", ...}));
//
// Every service and protocol function of the fake goes through one gate that logs the call
// (service name, a short argument summary, the status it answered) and applies the failure
// switches: `fail_call("AllocatePool", 2, EFI_OUT_OF_RESOURCES)` makes the second AllocatePool
// from now on fail without doing anything, `fail_any_call(7, status)` the seventh call of any
// service that has a status, and `intercept` lets a test answer any call itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/loaded_image.hpp"
#include "efi_stub/uefi/simple_text_input.hpp"

namespace fake {

struct options {
  std::size_t arena_bytes = 128u << 20;
  UINTN descriptor_size = 48;
};

struct call {
  std::string service;
  std::string detail;
  EFI_STATUS status = EFI_SUCCESS;
};

struct pool_block {
  void* address;
  UINTN size;
  EFI_MEMORY_TYPE type;
};

struct page_run {
  EFI_PHYSICAL_ADDRESS address;
  UINTN pages;
  EFI_MEMORY_TYPE type;
};

struct variable {
  UINT32 attributes;
  std::vector<std::uint8_t> data;
};

struct arena_state;
struct handle_record;

class firmware {
 public:
  explicit firmware(options opts = {});
  ~firmware();
  firmware(const firmware&) = delete;
  firmware& operator=(const firmware&) = delete;

  static firmware& current();

  EFI_SYSTEM_TABLE* table() const { return system_table_; }
  EFI_BOOT_SERVICES* boot_services() const { return boot_services_; }
  EFI_RUNTIME_SERVICES* runtime_services() const { return runtime_services_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  EFI_HANDLE device_handle() const { return device_handle_; }
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image() const { return loaded_image_; }

  // Load options, placed in firmware memory of exactly their size.
  void set_load_options(std::u16string_view text, bool with_nul = true);
  void set_load_options_bytes(const void* bytes, std::size_t size);
  void set_load_options_raw(void* pointer, UINT32 size);  // e.g. NULL with a size

  // Console output: every OutputString hand-over, in order.
  const std::vector<std::u16string>& console_handovers() const { return handovers_; }
  std::u16string console_units() const;
  // The console text with CR before LF removed, units below 0x100 as Latin-1 and others as
  // UTF-8: what a test compares messages against.
  std::string console_text() const;
  void clear_console() { handovers_.clear(); }
  void queue_key(EFI_INPUT_KEY key) { keys_.push_back(key); }

  // Memory. Offsets are from arena_base(); the arena is described by the memory map.
  std::uintptr_t arena_base() const;
  std::size_t arena_size() const;
  void set_memory(std::size_t offset, std::size_t pages, EFI_MEMORY_TYPE type,
                  UINT64 attribute = EFI_MEMORY_WB);
  UINTN descriptor_size() const { return descriptor_size_; }
  UINTN map_key() const { return map_key_; }
  // The descriptors as GetMemoryMap reports them (after map_hook).
  std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
  // Rewrites the reported map (order, extra ranges); the allocator keeps its own view.
  std::function<void(std::vector<EFI_MEMORY_DESCRIPTOR>&)> map_hook;
  std::vector<pool_block> pool_blocks() const;
  // Pool blocks made (by AllocatePool or pool_memory) and given back by FreePool, from the
  // start; their difference is pool_blocks().size().
  std::size_t pool_allocations() const { return pool_allocations_; }
  std::size_t pool_frees() const { return pool_frees_; }
  std::vector<page_run> page_runs() const;  // runs of pages from AllocatePages
  // A pool block as AllocatePool makes it, without a logged call: for memory that a fake
  // protocol hands out and the stub gives back with FreePool. NULL when the arena is full.
  void* pool_memory(std::size_t bytes, EFI_MEMORY_TYPE type = EfiBootServicesData);
  // Firmware-owned memory for test data that the stub reads (a device tree table, ...).
  void* firmware_memory(std::size_t bytes, EFI_MEMORY_TYPE type = EfiBootServicesData);
  bool exited() const { return exited_; }

  // Configuration tables.
  void add_configuration_table(const EFI_GUID& guid, void* table);
  void* configuration_table(const EFI_GUID& guid) const;
  std::size_t configuration_table_count() const;

  // Variables.
  void put_variable(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                    std::vector<std::uint8_t> data);
  std::optional<variable> get_variable(std::u16string_view name, const EFI_GUID& guid) const;

  // Handles and protocols.
  EFI_HANDLE new_handle();
  void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  template <typename T>
  void install(EFI_HANDLE handle, T* interface) {
    install_protocol(handle, protocol_guid<T>, interface);
  }
  void uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid);

  // Call log.
  const std::vector<call>& calls() const { return calls_; }
  std::vector<std::string> names() const;
  std::size_t count(std::string_view service) const;
  // The details of the calls of one service, in order.
  std::vector<std::string> details(std::string_view service) const;
  void clear_log() { calls_.clear(); }

  // Failure switches; nth counts from 1 and from the moment the switch is set.
  void fail_call(std::string_view service, unsigned nth, EFI_STATUS status);
  void fail_any_call(unsigned nth, EFI_STATUS status);
  // Answer a call instead of the fake: return a status to skip the fake's own work.
  std::function<std::optional<EFI_STATUS>(const call&)> intercept;

  // What SetVirtualAddressMap was given, and what it answers.
  struct virtual_map_call {
    UINTN map_size, descriptor_size;
    UINT32 descriptor_version;
    std::vector<std::uint8_t> map;
  };
  std::vector<virtual_map_call> virtual_map_calls;
  EFI_STATUS virtual_map_status = EFI_SUCCESS;

  // Called inside ExitBootServices before the key is compared (e.g. to change the map).
  std::function<void()> before_exit;

  // Added to the size that a LocateHandle which filled a buffer reports: a firmware that
  // claims more handles than the buffer it was given holds (not seen on real firmware).
  UINTN locate_handle_overstatement = 0;

  // The service gate; used by the fake's own protocol implementations too.
  template <typename Body>
  EFI_STATUS gate(const char* service, std::string detail, Body body, bool boot_service = true);
  void log_void(const char* service, std::string detail, bool boot_service = true);

  // Internals shared by the service thunks.
  struct internals;
  internals& in() { return *internals_; }

 private:
  std::optional<EFI_STATUS> enter(call& c, bool boot_service);

  std::unique_ptr<internals> internals_;
  EFI_SYSTEM_TABLE* system_table_ = nullptr;
  EFI_BOOT_SERVICES* boot_services_ = nullptr;
  EFI_RUNTIME_SERVICES* runtime_services_ = nullptr;
  EFI_HANDLE image_handle_ = nullptr;
  EFI_HANDLE device_handle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image_ = nullptr;
  UINTN descriptor_size_ = 48;
  UINTN map_key_ = 1;
  std::size_t pool_allocations_ = 0;
  std::size_t pool_frees_ = 0;
  bool exited_ = false;
  std::vector<std::u16string> handovers_;
  std::vector<EFI_INPUT_KEY> keys_;
  std::vector<call> calls_;

  friend struct internals;
  friend struct thunks;
};

template <typename Body>
EFI_STATUS firmware::gate(const char* service, std::string detail, Body body, bool boot_service) {
  calls_.push_back(call{service, std::move(detail), EFI_SUCCESS});
  std::size_t index = calls_.size() - 1;
  std::optional<EFI_STATUS> forced = enter(calls_[index], boot_service);
  EFI_STATUS status = forced ? *forced : body();
  calls_[index].status = status;
  return status;
}

// A printable form of a GUID for call details: its first word in hexadecimal.
std::string guid_name(const EFI_GUID& guid);
// An address or a number as call details write it: "0x" and lower-case hexadecimal digits.
std::string hex(std::uint64_t value);

}  // namespace fake
