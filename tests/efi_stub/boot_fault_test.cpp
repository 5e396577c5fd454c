// A whole boot from image_entry to the hand-over against the fake firmware, with each firmware
// call in turn made to fail. Whatever fails, the boot must end as the steps say: with the
// status and the messages of the step that ended it, or with a hand-over when the failing step
// does not end the boot; and it must leave behind only what the kernel is given or what stays
// allocated by design, without freeing anything twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/entry.hpp"
#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "tests/efi_stub/fake/fake_files.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_handover.hpp"
#include "tests/efi_stub/fake/fake_pci.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

#include <libfdt.h>

namespace {

constexpr std::uint32_t page = 4096;
const std::string command_line = "console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma";
const std::string final_tree_message =
    "EFI stub: ERROR: Failed to update FDT and exit boot services";

std::vector<std::uint8_t> small_tree(const char* model) {
  std::vector<std::uint8_t> tree(2048);
  fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size()));
  fdt_setprop_string(tree.data(), 0, "model", model);
  fdt_add_mem_rsv(tree.data(), 0x40000000, 0x1000);
  fdt_pack(tree.data());
  tree.resize(fdt_totalsize(tree.data()));
  return tree;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The machine: a TPM, the image's own volume with the device tree that the command line names,
// a device-path-from-text protocol, the firmware's own tree, a PCI root port with a device behind it, Secure Boot off as the
// QEMU firmware reports it.
struct boot_run {
  std::unique_ptr<fake::firmware> fw;
  std::unique_ptr<fake::tcg2> tpm;
  std::unique_ptr<fake::volume> own;
  std::unique_ptr<fake::path_from_text> text;
  std::unique_ptr<fake::pci_bus> pci;
  fake::handover_catcher catcher;

  unsigned inject_at = 0;  // the gated call that fails, counted from 1; 0: none
  EFI_STATUS inject_status = EFI_SUCCESS;
  std::optional<fake::call> injected;
  unsigned calls = 0;
  std::vector<std::size_t> console_before_call;  // console units before each gated call

  bool handed_over = false;
  EFI_STATUS status = EFI_ABORTED;

  boot_run(unsigned at, EFI_STATUS with) : inject_at(at), inject_status(with) {
    reset_stub_globals();
    fw = std::make_unique<fake::firmware>();
    tpm = std::make_unique<fake::tcg2>(*fw);
    own = std::make_unique<fake::volume>(*fw, fw->device_handle());
    own->add_file(u"board.dtb", small_tree("from a file"));
    text = std::make_unique<fake::path_from_text>(*fw);
    std::vector<std::uint8_t> board = small_tree("board");
    void* table = fw->firmware_memory(board.size());
    std::memcpy(table, board.data(), board.size());
    fw->add_configuration_table(EFI_DTB_TABLE_GUID, table);
    pci = std::make_unique<fake::pci_bus>(*fw);
    pci->add(0, 0, 0, fake::pci_class_host_bridge, 0x0006);
    pci->add(0, 1, 0, fake::pci_class_bridge, 0x0007);
    pci->add(1, 0, 0, fake::pci_class_network, 0x0006);
    fw->put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {0});
    fw->put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {1});
    fw->set_load_options(std::u16string(command_line.begin(), command_line.end()));
    fw->clear_log();
    fw->intercept = [this](const fake::call& c) -> std::optional<EFI_STATUS> {
      console_before_call.push_back(fw->console_units().size());
      if (++calls != inject_at) return std::nullopt;
      injected = c;
      return inject_status;
    };

    if (setjmp(catcher.jump) == 0) {
      status = image_entry(fw->image_handle(), fw->table());
    } else {
      handed_over = true;
    }
    fw->intercept = nullptr;
  }
  ~boot_run() {
    pci.reset();
    text.reset();
    own.reset();
    tpm.reset();
    fw.reset();
    reset_stub_globals();
  }

  bool injected_into(const char* service) const { return injected && injected->service == service; }
  // The address that an injected FreePool or FreePages was to give back.
  std::uintptr_t injected_free_address() const {
    if (!injected_into("FreePool") && !injected_into("FreePages")) return 0;
    unsigned long long value = 0;
    std::sscanf(injected->detail.c_str(), injected_into("FreePool") ? "%llx" : "0x%llx", &value);
    return static_cast<std::uintptr_t>(value);
  }
  unsigned injected_free_pages() const {
    unsigned long long address = 0;
    unsigned long pages = 0;
    if (!injected_into("FreePages")) return 0;
    std::sscanf(injected->detail.c_str(), "0x%llx, %lu", &address, &pages);
    return static_cast<unsigned>(pages);
  }
};

std::set<std::uintptr_t> page_set(const std::vector<fake::page_run>& runs) {
  std::set<std::uintptr_t> out;
  for (const fake::page_run& r : runs) {
    for (UINTN i = 0; i < r.pages; ++i) out.insert(r.address + i * page);
  }
  return out;
}

void add_pages(std::set<std::uintptr_t>* set, std::uintptr_t address, std::size_t pages) {
  for (std::size_t i = 0; i < pages; ++i) set->insert(address + i * page);
}

// What may stay allocated after the run, and whether everything that must stay does.
void check_leftovers(const boot_run& run) {
  const fake::firmware& fw = *run.fw;
  void* cpu_table = fw.configuration_table(KELVO_EFI_CPU_MODE_GUID);
  void* memreserve_table = fw.configuration_table(KELVO_EFI_MEMRESERVE_GUID);
  void* map_table = fw.configuration_table(KELVO_EFI_MEMORY_MAP_GUID);
  const bool memreserve_not_installed = run.injected_into("InstallConfigurationTable") &&
                                        run.injected->detail.rfind("MemReserve", 0) == 0;
  const std::uintptr_t refused_free = run.injected_free_address();

  bool runtime_list_seen = false;
  std::set<const void*> tables_backed;
  for (const fake::pool_block& b : fw.pool_blocks()) {
    const auto* bytes = static_cast<const std::uint8_t*>(b.address);
    if (reinterpret_cast<std::uintptr_t>(b.address) == refused_free) continue;
    if (b.address == cpu_table || b.address == memreserve_table || b.address == map_table) {
      tables_backed.insert(b.address);
      EXPECT_EQ(b.type, b.address == map_table ? EfiACPIReclaimMemory : EfiLoaderData);
      continue;
    }
    if (b.type == EfiLoaderData && b.size == command_line.size() + 1 &&
        std::memcmp(bytes, command_line.c_str(), b.size) == 0) {
      continue;  // the command line is never freed
    }
    if (memreserve_not_installed && b.type == EfiLoaderData && b.size == 16 &&
        std::all_of(bytes, bytes + 16, [](std::uint8_t x) { return x == 0; })) {
      continue;  // an entry whose installation failed stays allocated
    }
    if (run.handed_over && !runtime_list_seen && b.type == EfiLoaderData && b.size % 48 == 0) {
      runtime_list_seen = true;  // handed to SetVirtualAddressMap
      continue;
    }
    ADD_FAILURE() << "pool block left behind: " << b.address << ", " << b.size << " bytes, type "
                  << b.type;
  }
  // No configuration table of the stub's own points at freed memory.
  for (void* table : {cpu_table, memreserve_table, map_table}) {
    if (table != nullptr) EXPECT_EQ(tables_backed.count(table), 1u) << "dangling table " << table;
  }

  std::set<std::uintptr_t> left = page_set(fw.page_runs());
  std::set<std::uintptr_t> allowed;
  add_pages(&allowed, refused_free, run.injected_free_pages());
  if (run.handed_over) {
    const std::uintptr_t reservation = run.catcher.kernel_destination - 0x8000 + 0x3000;
    add_pages(&allowed, reservation, 0x2000000 / page);
    add_pages(&allowed, reinterpret_cast<std::uintptr_t>(run.catcher.tree_address), 512);
    // The pages of the kernel and of its device tree must all be there.
    for (std::uintptr_t p : allowed) {
      if (left.count(p) == 0 &&
          (p < refused_free || p >= refused_free + run.injected_free_pages() * page)) {
        ADD_FAILURE() << "page handed to the kernel but free: " << std::hex << p;
        break;
      }
    }
    // And those of the dtb= file when the tree came from it.
    const void* model = fdt_getprop(run.catcher.tree.data(), 0, "model", nullptr);
    if (model != nullptr && std::strcmp(static_cast<const char*>(model), "from a file") == 0) {
      std::size_t extra = 0;
      for (std::uintptr_t p : left) extra += allowed.count(p) == 0;
      EXPECT_EQ(extra, 1u);
      for (std::uintptr_t p : left) allowed.insert(p);
    }
  }
  for (std::uintptr_t p : left) {
    if (allowed.count(p) == 0) {
      ADD_FAILURE() << "page left behind: " << std::hex << p;
      break;
    }
  }

  // Nothing is given back twice or given back that was not taken.
  for (const fake::call& c : fw.calls()) {
    if ((c.service == "FreePool" || c.service == "FreePages") && c.status != EFI_SUCCESS &&
        !(run.injected && c.service == run.injected->service && c.detail == run.injected->detail)) {
      ADD_FAILURE() << c.service << "(" << c.detail << ") answered " << std::hex << c.status;
    }
    EXPECT_EQ(c.detail.find("[after ExitBootServices]"), std::string::npos) << c.service;
  }
}

// The last message of a failed boot names the step that ended it, and the status is that
// step's.
std::set<std::string> endings_seen;

void check_failure(const boot_run& run) {
  const EFI_STATUS s = run.inject_status;
  const std::vector<std::string> out = lines(run.fw->console_text());
  ASSERT_FALSE(out.empty()) << "a failed boot says why";
  const std::string& last = out.back();
  const std::string before = out.size() >= 2 ? out[out.size() - 2] : "";
  const std::map<std::string, std::vector<EFI_STATUS>> endings = {
      {"EFI stub: ERROR: Failed to get loaded image protocol", {s}},
      {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL", {EFI_OUT_OF_RESOURCES}},
      {"EFI stub: ERROR: Failed to parse options", {s}},
      {"EFI stub: ERROR: Failed to relocate kernel", {s, EFI_NOT_FOUND, EFI_LOAD_ERROR}},
      {"EFI stub: ERROR: allocate_pool() failed", {s}},
      {"EFI stub: ERROR: install_configuration_table() failed", {s}},
      {final_tree_message, {EFI_LOAD_ERROR}},
  };
  endings_seen.insert(last == final_tree_message ? before : last);
  auto it = endings.find(last);
  ASSERT_NE(it, endings.end()) << "unexpected last message: " << last;
  std::vector<EFI_STATUS> allowed = it->second;
  if (last == "EFI stub: ERROR: Failed to relocate kernel") {
    EXPECT_EQ(before, "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.");
  }
  if (last == final_tree_message) {
    const std::set<std::string> steps = {
        "EFI stub: ERROR: Unable to retrieve UEFI memory map.",
        "EFI stub: ERROR: Failed to load device tree!",
        "EFI stub: ERROR: Unable to allocate memory for new device tree.",
        "EFI stub: ERROR: Unable to construct new device tree.",
        "EFI stub: ERROR: Exit boot services failed.",
    };
    EXPECT_EQ(steps.count(before), 1u) << "before the final message: " << before;
    if (before == "EFI stub: ERROR: Unable to retrieve UEFI memory map.")
      allowed = {s, EFI_LOAD_ERROR};
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.status), allowed.end())
      << "status " << std::hex << run.status << " after " << last;
  EXPECT_FALSE(run.fw->exited());
}

TEST(BootFaults, EveryFirmwareCallFailingInTurn) {
  // The boot without failures: it hands over, and it is the reference for the message order.
  unsigned reference_calls = 0;
  std::vector<std::size_t> reference_console_before_call;
  std::u16string reference_console;
  {
    boot_run reference(0, EFI_SUCCESS);
    ASSERT_TRUE(reference.handed_over) << reference.fw->console_text();
    const std::vector<std::string> out = lines(reference.fw->console_text());
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], "EFI stub: Booting Kelvo Kernel...");
    EXPECT_EQ(out[1].rfind("EFI stub: Free memory starts at 0x", 0), 0u);
    EXPECT_EQ(out[2], "EFI stub: Entering in SVC mode with MMU enabled");
    EXPECT_EQ(out[3], "EFI stub: Using DTB from command line");
    EXPECT_EQ(out[4], "EFI stub: Exiting boot services...");
    check_leftovers(reference);
    reference_calls = reference.calls;
    reference_console_before_call = reference.console_before_call;
    reference_console = reference.fw->console_units();
  }
  ASSERT_GT(reference_calls, 40u);

  unsigned failed = 0;
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}) {
    for (unsigned n = 1; n <= reference_calls; ++n) {
      boot_run run(n, status);
      ASSERT_TRUE(run.injected.has_value()) << "call " << n;
      SCOPED_TRACE(testing::Message()
                   << "call " << n << " " << run.injected->service << "(" << run.injected->detail
                   << ") answers " << std::hex << status);
      // Up to the failing call the boot is the reference boot.
      ASSERT_EQ(run.console_before_call[n - 1], reference_console_before_call[n - 1]);
      EXPECT_EQ(run.fw->console_units().substr(0, run.console_before_call[n - 1]),
                reference_console.substr(0, run.console_before_call[n - 1]));
      if (std::getenv("BOOT_FAULTS_VERBOSE")) {
        std::printf("%3u %-28s %-40s %s\n", n, run.injected->service.c_str(),
                    run.injected->detail.substr(0, 40).c_str(),
                    run.handed_over ? "handed over" : lines(run.fw->console_text()).back().c_str());
      }
      if (!run.handed_over) {
        ++failed;
        check_failure(run);
      } else {
        EXPECT_TRUE(run.fw->exited());
      }
      check_leftovers(run);
      if (HasFailure()) return;
    }
  }
  // Every step that can end the boot was made to end it.
  EXPECT_EQ(endings_seen, (std::set<std::string>{
                              "EFI stub: ERROR: Failed to get loaded image protocol",
                              "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL",
                              "EFI stub: ERROR: Failed to parse options",
                              "EFI stub: ERROR: Failed to relocate kernel",
                              "EFI stub: ERROR: allocate_pool() failed",
                              "EFI stub: ERROR: install_configuration_table() failed",
                              "EFI stub: ERROR: Unable to retrieve UEFI memory map.",
                              "EFI stub: ERROR: Failed to load device tree!",
                              "EFI stub: ERROR: Unable to allocate memory for new device tree.",
                              "EFI stub: ERROR: Exit boot services failed.",
                          }));
  EXPECT_GT(failed, 0u);
}

}  // namespace
