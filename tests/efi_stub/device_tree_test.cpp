// The kernel's device tree, the exit and the hand-over, against the fake firmware; the
// hand-over stand-in jumps back here with what it was given.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/device_tree.hpp"
#include "efi_stub/exit.hpp"
#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/libfdt_guard.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_cpu.hpp"
#include "tests/efi_stub/fake/fake_files.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_handover.hpp"
#include "tests/efi_stub/fake/fake_startup.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

constexpr std::uint32_t kernel_destination = 0x48208000;
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

const std::string final_message = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
const std::string construct_message = "EFI stub: ERROR: Unable to construct new device tree.\n";
const std::string exiting = "EFI stub: Exiting boot services...\n";

std::vector<std::uint8_t> be(std::uint64_t value, int bytes) {
  std::vector<std::uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

std::vector<std::uint8_t> property(const void* tree, const char* path, const char* name) {
  int node = fdt_path_offset(tree, path);
  if (node < 0) return {};
  int length = 0;
  auto* value = static_cast<const std::uint8_t*>(fdt_getprop(tree, node, name, &length));
  if (value == nullptr) return {};
  return std::vector<std::uint8_t>(value, value + length);
}

std::vector<std::uint8_t> text_value(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end() + 1);
}

// A board's tree: a memory node, /chosen with a few properties and three reservations.
std::vector<std::uint8_t> board_tree(std::size_t filler = 0, const char* model = "board") {
  std::vector<std::uint8_t> tree(filler + 8192);
  void* t = tree.data();
  EXPECT_EQ(fdt_create_empty_tree(t, static_cast<int>(tree.size())), 0);
  const fdt32_t one = cpu_to_fdt32(1);
  fdt_setprop(t, 0, "#address-cells", &one, sizeof one);
  fdt_setprop(t, 0, "#size-cells", &one, sizeof one);
  fdt_setprop_string(t, 0, "model", model);
  int memory = fdt_add_subnode(t, 0, "memory@40000000");
  fdt_setprop_string(t, memory, "device_type", "memory");
  int chosen = fdt_add_subnode(t, 0, "chosen");
  fdt_setprop_string(t, chosen, "bootargs", "from the board");
  fdt_setprop_string(t, chosen, "stdout-path", "/pl011@9000000");
  if (filler != 0) {
    std::vector<std::uint8_t> blob(filler, 0x42);
    EXPECT_EQ(fdt_setprop(t, memory, "filler", blob.data(), static_cast<int>(blob.size())), 0);
  }
  for (std::uint64_t i = 0; i < 3; ++i) fdt_add_mem_rsv(t, 0x40000000 + i * 0x100000, 0x1000);
  fdt_pack(t);
  tree.resize(fdt_totalsize(t));
  return tree;
}

class TreeAndExit : public ::testing::Test {
 public:
  std::unique_ptr<fake::firmware> firmware;
  fake::firmware* fw = nullptr;
  std::vector<std::unique_ptr<fake::volume>> volumes;
  fake::handover_catcher catcher;
  EFI_STATUS status = EFI_ABORTED;
  // What the processor check of the boot flow has installed by now.
  cpu_mode_record cpu_record{};

  void SetUp() override { fresh(); }
  void TearDown() override {
    volumes.clear();
    firmware.reset();
    reset_stub_globals();
  }
  // A firmware that has not exited yet, and a freshly loaded stub.
  void fresh() {
    volumes.clear();
    firmware.reset();
    firmware = std::make_unique<fake::firmware>();
    fw = firmware.get();
    reset_stub_globals();
    libfdt_guard_saved = 0x5AFE;
    cpu_record = {};
    cpu_mode_record_ptr = &cpu_record;
  }
  fake::volume& own_volume() {
    volumes.push_back(std::make_unique<fake::volume>(*fw, fw->device_handle()));
    return *volumes.back();
  }

  // Runs the step; true when it handed over (the stand-in jumped back), false when it returned.
  bool run(const std::string& command_line) {
    fw->set_load_options(std::u16string(command_line.begin(), command_line.end()));
    fw->clear_log();
    fw->clear_console();
    if (setjmp(catcher.jump) == 0) {
      status = build_tree_and_exit(fw->image_handle(), fw->loaded_image(), kernel_destination,
                                   command_line.c_str());
      return false;
    }
    return true;
  }
  void* firmware_tree(const std::vector<std::uint8_t>& tree) {
    void* memory = fw->firmware_memory(tree.size());
    std::memcpy(memory, tree.data(), tree.size());
    fw->add_configuration_table(EFI_DTB_TABLE_GUID, memory);
    return memory;
  }
  void secure_boot_on() { fw->put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1}); }
  memory_map_buffer* final_map() const {
    return static_cast<memory_map_buffer*>(fw->configuration_table(KELVO_EFI_MEMORY_MAP_GUID));
  }
  const void* tree() const { return catcher.tree.data(); }
  std::vector<std::uint8_t> chosen(const char* name) const {
    return property(tree(), "/chosen", name);
  }
  // Descriptors of the final map whose Attribute has the runtime bit.
  std::vector<const std::uint8_t*> runtime_descriptors() const {
    std::vector<const std::uint8_t*> out;
    memory_map_buffer* map = final_map();
    for (std::uint32_t at = 0; at + map->descriptor_size <= map->memory_map_size;
         at += map->descriptor_size) {
      const std::uint8_t* d = memory_map_descriptors(map) + at;
      if (descriptor_attribute(d) & EFI_MEMORY_RUNTIME) out.push_back(d);
    }
    return out;
  }
  // What the boot left behind: pool blocks by type and page runs.
  std::vector<EFI_MEMORY_TYPE> pool_types() const {
    std::vector<EFI_MEMORY_TYPE> out;
    for (const fake::pool_block& b : fw->pool_blocks()) out.push_back(b.type);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TreeAndExit, EmptyTreeWithChosenAndTheMemoryMap) {
  ASSERT_TRUE(run("console=ttyAMA0 root=/dev/vda"));
  EXPECT_EQ(fw->console_text(), "EFI stub: Generating empty DTB\n" + exiting);

  EXPECT_EQ(catcher.kernel_destination, kernel_destination);
  EXPECT_EQ(catcher.tree_size, fdt_totalsize(catcher.tree_address));
  EXPECT_LT(catcher.tree_size, 4096u);  // packed, not 2 MiB
  EXPECT_EQ(fdt_check_header(tree()), 0);
  EXPECT_EQ(property(tree(), "/", "#address-cells"), be(2, 4));
  EXPECT_EQ(property(tree(), "/", "#size-cells"), be(2, 4));
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  EXPECT_EQ(chosen("bootargs"), text_value("console=ttyAMA0 root=/dev/vda"));
  EXPECT_EQ(chosen("kelvo,uefi-system-table"),
            be(reinterpret_cast<std::uintptr_t>(fw->table()), 8));

  memory_map_buffer* map = final_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(chosen("kelvo,uefi-mmap-start"), be(reinterpret_cast<std::uintptr_t>(map) + 24, 8));
  EXPECT_EQ(chosen("kelvo,uefi-mmap-size"), be(map->memory_map_size, 4));
  EXPECT_EQ(chosen("kelvo,uefi-mmap-desc-size"), be(48, 4));
  EXPECT_EQ(chosen("kelvo,uefi-mmap-desc-ver"), be(1, 4));

  // The tree lies in its 2 MiB of pages, which the kernel keeps with the final map and the
  // runtime list; nothing else is left.
  std::vector<fake::page_run> runs = fw->page_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].address, reinterpret_cast<std::uintptr_t>(catcher.tree_address));
  EXPECT_EQ(runs[0].pages, 512u);
  EXPECT_EQ(runs[0].type, EfiLoaderData);
  EXPECT_EQ(pool_types(), (std::vector<EFI_MEMORY_TYPE>{EfiLoaderData, EfiACPIReclaimMemory}));
}

TEST_F(TreeAndExit, AfterTheExitOnlyTheVirtualMapAndTheHandOver) {
  ASSERT_TRUE(run(""));
  EXPECT_TRUE(fw->exited());
  std::vector<std::string> names = fw->names();
  auto exit = std::find(names.begin(), names.end(), "ExitBootServices");
  ASSERT_NE(exit, names.end());
  EXPECT_EQ(std::vector<std::string>(exit, names.end()),
            (std::vector<std::string>{"ExitBootServices", "SetVirtualAddressMap"}));
  // The processor state at exit is recorded, and the guard slot got its value back right
  // before the hand-over.
  EXPECT_EQ(cpu_record.exit_cpsr, fake::cpu.cpsr);
  EXPECT_EQ(catcher.guard_leaves_before, 1u);
  EXPECT_EQ(fake::startup.last_saved, 0x5AFEu);

  // SetVirtualAddressMap gets the runtime list: the fake's two runtime regions, mapped.
  ASSERT_EQ(fw->virtual_map_calls.size(), 1u);
  const fake::firmware::virtual_map_call& call = fw->virtual_map_calls[0];
  EXPECT_EQ(call.map_size, 2 * 48u);
  EXPECT_EQ(call.descriptor_size, 48u);
  EXPECT_EQ(call.descriptor_version, 1u);
  std::vector<const std::uint8_t*> runtime = runtime_descriptors();
  ASSERT_EQ(runtime.size(), 2u);
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    EXPECT_GE(descriptor_virtual_start(runtime[i]), 0x20000000u);
    EXPECT_EQ(std::memcmp(call.map.data() + i * 48, runtime[i], 48), 0);
  }
}

TEST_F(TreeAndExit, EmptyCommandLineWritesNoBootargs) {
  firmware_tree(board_tree());
  ASSERT_TRUE(run(""));
  EXPECT_EQ(chosen("bootargs"), text_value("from the board"));
  fresh();
  firmware_tree(board_tree());
  ASSERT_TRUE(run("new"));
  EXPECT_EQ(chosen("bootargs"), text_value("new"));
}

TEST_F(TreeAndExit, FirmwareTreeIsCopiedWithoutItsReservations) {
  void* source = firmware_tree(board_tree());
  const std::vector<std::uint8_t> before(
      static_cast<std::uint8_t*>(source),
      static_cast<std::uint8_t*>(source) + fdt_totalsize(source));
  ASSERT_TRUE(run("quiet"));
  EXPECT_EQ(fw->console_text(), "EFI stub: Using DTB from configuration table\n" + exiting);
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  EXPECT_EQ(property(tree(), "/", "model"), text_value("board"));
  EXPECT_EQ(property(tree(), "/", "#address-cells"), be(1, 4));
  EXPECT_EQ(property(tree(), "/memory@40000000", "device_type"), text_value("memory"));
  EXPECT_EQ(chosen("stdout-path"), text_value("/pl011@9000000"));
  EXPECT_EQ(chosen("kelvo,uefi-mmap-desc-size"), be(48, 4));
  // The firmware's table is only read.
  EXPECT_EQ(std::memcmp(source, before.data(), before.size()), 0);
}

TEST_F(TreeAndExit, FirmwareTreeWithBadHeaderGivesAnEmptyOne) {
  std::vector<std::uint8_t> junk(256, 0x11);
  firmware_tree(junk);
  ASSERT_TRUE(run(""));
  EXPECT_EQ(fw->console_text(),
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
            "EFI stub: Generating empty DTB\n" +
                exiting);
  EXPECT_EQ(property(tree(), "/", "#size-cells"), be(2, 4));
}

TEST_F(TreeAndExit, DtbFileOnlyWhenSecureBootIsKnownOff) {
  struct source_case {
    const char* what;
    bool secure_boot;
    std::string command_line;
    std::string console;
    std::string model;
    std::size_t pages;  // the tree's, and the file's when it was loaded
  };
  const source_case cases[] = {
      {"off, with a file", false, "dtb=board.dtb",
       "EFI stub: Using DTB from command line\n" + exiting, "from a file", 512 + 1},
      {"off, no file named", false, "quiet",
       "EFI stub: Using DTB from configuration table\n" + exiting, "board", 512},
      {"on: the file is ignored", true, "xdtb=board.dtb",
       "EFI stub: UEFI Secure Boot is enabled.\n"
       "EFI stub: ERROR: Ignoring DTB from command line.\n"
       "EFI stub: Using DTB from configuration table\n" +
           exiting,
       "board", 512},
  };
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const std::vector<std::uint8_t> file = board_tree(0, "from a file");
    ASSERT_LE(file.size(), 4096u);
    own_volume().add_file(u"board.dtb", file);
    firmware_tree(board_tree());
    if (c.secure_boot) secure_boot_on();
    ASSERT_TRUE(run(c.command_line));
    EXPECT_EQ(fw->console_text(), c.console);
    EXPECT_EQ(property(tree(), "/", "model"), text_value(c.model));
    std::size_t pages = 0;
    for (const fake::page_run& r : fw->page_runs()) pages += r.pages;
    EXPECT_EQ(pages, c.pages);
  }
}

TEST_F(TreeAndExit, NoVirtualMapKeepsPhysicalAddresses) {
  no_virtual_map = 1;
  ASSERT_TRUE(run(""));
  EXPECT_TRUE(fw->virtual_map_calls.empty());
  EXPECT_EQ(fw->count("AllocatePool"), 1u);  // the final map only
  for (const std::uint8_t* d : runtime_descriptors()) {
    EXPECT_EQ(descriptor_virtual_start(d), descriptor_physical_start(d));
  }
  EXPECT_EQ(pool_types(), std::vector<EFI_MEMORY_TYPE>{EfiACPIReclaimMemory});
}

TEST_F(TreeAndExit, RefusedVirtualMapLeavesRuntimeRegionsUnmapped) {
  fw->virtual_map_status = EFI_UNSUPPORTED;
  ASSERT_TRUE(run(""));
  EXPECT_EQ(fw->virtual_map_calls.size(), 1u);
  std::vector<const std::uint8_t*> runtime = runtime_descriptors();
  ASSERT_EQ(runtime.size(), 2u);
  for (const std::uint8_t* d : runtime) EXPECT_EQ(descriptor_virtual_start(d), all_ones);
  EXPECT_EQ(fw->console_text(), "EFI stub: Generating empty DTB\n" + exiting);
}

TEST_F(TreeAndExit, NoRuntimeRegionsStillCallsTheVirtualMap) {
  for (const EFI_MEMORY_DESCRIPTOR& d : fw->memory_map()) {
    if (d.Attribute & EFI_MEMORY_RUNTIME) {
      fw->set_memory(d.PhysicalStart - fw->arena_base(), d.NumberOfPages, EfiBootServicesData);
    }
  }
  ASSERT_TRUE(run(""));
  ASSERT_EQ(fw->virtual_map_calls.size(), 1u);
  EXPECT_EQ(fw->virtual_map_calls[0].map_size, 0u);
}

// ---------------------------------------------------------------------------------------------

struct failure_case {
  const char* what;
  std::function<void(TreeAndExit&)> arrange;
  std::string command_line;
  EFI_STATUS expected;
  std::string console;
};

TEST_F(TreeAndExit, FailuresReportFreeAndReturn) {
  std::vector<std::uint8_t> truncated = board_tree();
  truncated.resize(truncated.size() - 16);
  const std::vector<std::uint8_t> too_big = board_tree(0x200000);

  const failure_case cases[] = {
      {"runtime list",
       [](TreeAndExit& t) { t.fw->fail_call("AllocatePool", 1, EFI_OUT_OF_RESOURCES); }, "",
       EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n" + final_message},
      {"dtb file missing", [](TreeAndExit& t) { t.own_volume(); }, "dtb=missing.dtb",
       EFI_LOAD_ERROR,
       "EFI stub: ERROR: Failed to open file: missing.dtb\n"
       "EFI stub: ERROR: Failed to load device tree!\n" +
           final_message},
      {"tree pages",
       [](TreeAndExit& t) { t.fw->fail_call("AllocatePages", 1, EFI_OUT_OF_RESOURCES); }, "",
       EFI_LOAD_ERROR,
       "EFI stub: Generating empty DTB\n" + exiting +
           "EFI stub: ERROR: Unable to allocate memory for new device tree.\n" + final_message},
      {"dtb file truncated", [&](TreeAndExit& t) { t.own_volume().add_file(u"t.dtb", truncated); },
       "dtb=t.dtb", EFI_LOAD_ERROR,
       "EFI stub: Using DTB from command line\n" + exiting +
           "EFI stub: ERROR: Truncated device tree! foo!\n" + construct_message + final_message},
      {"dtb file is no tree",
       [](TreeAndExit& t) {
         t.own_volume().add_file(u"junk.dtb", std::vector<std::uint8_t>(100, 0x11));
       },
       "dtb=junk.dtb", EFI_LOAD_ERROR,
       "EFI stub: Using DTB from command line\n" + exiting +
           "EFI stub: ERROR: Device Tree header not valid!\n" + construct_message + final_message},
      {"source larger than 2 MiB", [&](TreeAndExit& t) { t.firmware_tree(too_big); }, "",
       EFI_LOAD_ERROR,
       "EFI stub: Using DTB from configuration table\n" + exiting + construct_message +
           final_message},
      {"exit refused",
       [](TreeAndExit& t) {
         t.firmware_tree(board_tree());
         t.fw->fail_call("ExitBootServices", 1, EFI_OUT_OF_RESOURCES);
       },
       "", EFI_LOAD_ERROR,
       "EFI stub: Using DTB from configuration table\n" + exiting +
           "EFI stub: ERROR: Exit boot services failed.\n" + final_message},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.arrange(*this);
    ASSERT_FALSE(run(c.command_line));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(fw->console_text(), c.console);
    EXPECT_FALSE(fw->exited());
    // Everything is given back but the final map after a refused exit (it stays published).
    EXPECT_TRUE(fw->page_runs().empty());
    const bool map_stays = std::string(c.what) == "exit refused";
    EXPECT_EQ(pool_types(), map_stays ? std::vector<EFI_MEMORY_TYPE>{EfiACPIReclaimMemory}
                                      : std::vector<EFI_MEMORY_TYPE>{});
    EXPECT_EQ(final_map() != nullptr, map_stays);
  }
}

}  // namespace
