// The entry and the boot flow, against the fake firmware.
//
// The flow's own steps run for real; the kernel reservation and the final step (device tree and
// exit) are link seams defined below, so that these tests see exactly what the flow hands them
// and choose what they answer. A definition here takes the place of the stub's own: the linker
// then needs nothing of placement.cpp and device_tree.cpp and leaves them out of this test (it
// refuses the link should one of them be needed for another name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/device_tree.hpp"
#include "efi_stub/entry.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/libfdt_guard.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/placement.hpp"
#include "efi_stub/uefi/loaded_image.hpp"
#include "tests/efi_stub/fake/fake_cpu.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_graphics.hpp"
#include "tests/efi_stub/fake/fake_load_file2.hpp"
#include "tests/efi_stub/fake/fake_startup.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

struct seam_state {
  EFI_STATUS reserve_status = EFI_SUCCESS;
  std::uint32_t image_address = 0x48008000;
  std::uint32_t reserve_address = 0x48003000;
  std::uint32_t reserve_size = 0x2000000;
  int reserve_calls = 0;
  EFI_STATUS build_status = EFI_LOAD_ERROR;
  int build_calls = 0;
  EFI_HANDLE build_handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* build_image = nullptr;
  std::uint32_t build_destination = 0;
  std::string build_command_line;
  std::size_t calls_before_build = 0;
  std::uint8_t no_virtual_map_at_build = 0xFF;
};

seam_state seams;

}  // namespace

EFI_STATUS reserve_kernel_region(std::uint32_t* image_address, std::uint32_t* image_size,
                                 std::uint32_t* reserve_address, std::uint32_t* reserve_size) {
  ++seams.reserve_calls;
  if (seams.reserve_status != EFI_SUCCESS) return seams.reserve_status;
  *image_address = seams.image_address;
  *image_size = 0;
  *reserve_address = seams.reserve_address;
  *reserve_size = seams.reserve_size;
  return EFI_SUCCESS;
}

EFI_STATUS build_tree_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               std::uint32_t kernel_destination, const char* command_line) {
  ++seams.build_calls;
  seams.build_handle = image_handle;
  seams.build_image = loaded_image;
  seams.build_destination = kernel_destination;
  seams.build_command_line = command_line;
  seams.calls_before_build = fake::firmware::current().calls().size();
  seams.no_virtual_map_at_build = no_virtual_map;
  return seams.build_status;
}

// A seam whose signature drifts from the stub's declaration would be an overload that nothing
// calls, and the stub's own version would run; the address of an overloaded name cannot be
// taken, so these lines stop the build instead.
using reserve_seam = decltype(&reserve_kernel_region);
using build_seam = decltype(&build_tree_and_exit);

namespace {

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_globals();
    seams = {};
  }
  void TearDown() override { reset_stub_globals(); }

  EFI_STATUS boot() { return image_entry(fw.image_handle(), fw.table()); }

  std::vector<std::string> services() const {
    std::vector<std::string> out;
    for (const fake::call& c : fw.calls())
      if (c.service != "OutputString") out.push_back(c.service + "(" + c.detail + ")");
    return out;
  }

  fake::firmware fw;
};

TEST_F(Entry, RefusesAnotherSignatureWithoutAnyCall) {
  fw.table()->Hdr.Signature ^= 1;
  EXPECT_EQ(boot(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(system_table, fw.table());
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(fake::startup.guard_enters, 0u);
  EXPECT_EQ(seams.reserve_calls, 0);

  EXPECT_EQ(image_entry(fw.image_handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls().empty());
}

TEST_F(Entry, MainRoadInOrder) {
  fw.set_load_options(u"console=ttyAMA0 efi=debug");
  EXPECT_EQ(boot(), EFI_LOAD_ERROR);
  ASSERT_EQ(seams.build_calls, 1);
  EXPECT_EQ(seams.build_handle, fw.image_handle());
  EXPECT_EQ(seams.build_image, fw.loaded_image());
  EXPECT_EQ(seams.build_destination, 0x48008000u);
  EXPECT_EQ(seams.build_command_line, "console=ttyAMA0 efi=debug");
  EXPECT_EQ(fake::startup.guard_enters, 1u);
  EXPECT_EQ(fake::startup.guard_leaves, 1u);
  EXPECT_EQ(fake::startup.last_saved, libfdt_guard_saved);

  const std::vector<std::string> expected = {
      "HandleProtocol(LoadedImage)",
      "LocateProtocol(Tcg2)",
      "LocateProtocol(CcMeasurement)",
      "AllocatePool(EfiLoaderData, 26)",  // the command line
      "AllocatePool(EfiLoaderData, 26)",  // the options' private copy
      "FreePool(" + fw.calls()[5].detail + ")",
      "AllocatePool(EfiLoaderData, 16)",  // processor-state record
      "InstallConfigurationTable(CpuMode, table)",
      "LocateHandle(ByProtocol, GraphicsOutput, 0)",
      "LocateProtocol(Tcg2)",  // event log for the kernel: none on this firmware
      "LocateProtocol(CcMeasurement)",
      "LocateDevicePath(LoadFile2)",  // initial RAM disk: no loader source, no initrd= files
      "LocateProtocol(Rng)",  // boot seed: no RNG, no variable, no earlier table
      "GetVariable(RandomSeed)",
      "AllocatePool(EfiLoaderData, 16)",  // memory-reservation entry
      "InstallConfigurationTable(MemReserve, table)",
      // After the failed last step: the reservation goes back (the image size of 0 frees
      // nothing).
      "FreePages(0x48003000, 8192)",
  };
  EXPECT_EQ(services(), expected);
  EXPECT_EQ(seams.calls_before_build, fw.calls().size() - 1);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: Booting Kelvo Kernel...\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n");

  auto* entry = static_cast<std::uint8_t*>(fw.configuration_table(KELVO_EFI_MEMRESERVE_GUID));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(entry, entry + 16), std::vector<std::uint8_t>(16, 0));
  // What stays allocated after the failure: the command line, the processor record (installed,
  // though the failed boot never hands it over) and the memory-reservation entry.
  EXPECT_EQ(fw.pool_blocks().size(), 3u);
}

TEST_F(Entry, EmptyLoadOptionsApplyTheDefaultThenTheLine) {
  EXPECT_EQ(boot(), EFI_LOAD_ERROR);
  EXPECT_EQ(seams.build_command_line, "");
  std::size_t copies = std::count_if(fw.calls().begin(), fw.calls().end(), [](const fake::call& c) {
    return c.service == "AllocatePool" && c.detail == "EfiLoaderData, 1";
  });
  EXPECT_EQ(copies, 3u);  // the command line, then the default's copy and the line's copy
  EXPECT_EQ(fw.console_text().rfind("EFI stub: Booting Kelvo Kernel...\n", 0), 0u);
}

TEST_F(Entry, QuietHidesTheBanner) {
  fw.set_load_options(u"quiet");
  boot();
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(seams.build_calls, 1);
}

TEST_F(Entry, LoadOptionsAreMeasuredBeforeTheyAreConverted) {
  fake::tcg2 tpm(fw);
  fw.set_load_options(u"root=/dev/vda");
  boot();
  ASSERT_EQ(tpm.measurements.size(), 1u);
  EXPECT_EQ(tpm.measurements[0].length, 28u);
}

TEST_F(Entry, EarlyFailures) {
  struct row {
    const char* what;
    const char* service;
    unsigned nth;
    EFI_STATUS injected;
    EFI_STATUS result;
    std::string console;
  };
  const row rows[] = {
      {"no loaded image", "HandleProtocol", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       "EFI stub: ERROR: Failed to get loaded image protocol\n"},
      {"no command line", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"},
      {"options not parsed", "AllocatePool", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to parse options\n"},
  };
  for (const row& r : rows) {
    fake::firmware& f = fake::firmware::current();
    f.clear_console();
    f.clear_log();
    seams = {};
    fake::startup = {};
    f.set_load_options(u"quiet");
    f.fail_call(r.service, r.nth, r.injected);
    EXPECT_EQ(boot(), r.result) << r.what;
    EXPECT_EQ(f.console_text(), r.console) << r.what;
    EXPECT_EQ(seams.reserve_calls, 0) << r.what;
    EXPECT_TRUE(f.pool_blocks().empty()) << r.what;  // the command line was given back
    EXPECT_EQ(fake::startup.guard_leaves, fake::startup.guard_enters) << r.what;
  }
}

TEST_F(Entry, ReservationFailureEndsTheBoot) {
  seams.reserve_status = EFI_NOT_FOUND;
  EXPECT_EQ(boot(), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: Booting Kelvo Kernel...\n"
            "EFI stub: ERROR: Failed to relocate kernel\n");
  EXPECT_EQ(fw.count("FreePages"), 0u);
  EXPECT_EQ(fw.count("InstallConfigurationTable"), 0u);
}

TEST_F(Entry, ProcessorRefusedRunsNoLaterStepAndFreesTheReservation) {
  fake::cpu.id_mmfr0 = 0x10201104;
  fw.set_load_options(u"quiet");
  EXPECT_EQ(boot(), EFI_UNSUPPORTED);
  EXPECT_EQ(seams.build_calls, 0);
  EXPECT_EQ(fw.count("LocateHandle"), 0u);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_MEMRESERVE_GUID), nullptr);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID), nullptr);
  EXPECT_EQ(fw.configuration_table_count(), 0u);
  // The reservation goes back; the image size of 0 frees nothing.
  std::vector<std::string> frees;
  for (const fake::call& c : fw.calls())
    if (c.service == "FreePages") frees.push_back(c.detail);
  EXPECT_EQ(frees, std::vector<std::string>{"0x48003000, 8192"});
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
}

TEST_F(Entry, GraphicsProbeOnlyAsksForTheSize) {
  fake::graphics_output gpu(fw, {fake::blt_only(1280, 800)}, 0);
  boot();
  std::vector<fake::call> probes;
  for (const fake::call& c : fw.calls())
    if (c.service == "LocateHandle" && c.detail.substr(c.detail.size() - 3) == ", 0")
      probes.push_back(c);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].detail, "ByProtocol, GraphicsOutput, 0");
  EXPECT_EQ(probes[0].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_FRAMEBUFFER_GUID), nullptr);
}

TEST_F(Entry, NoGraphicsHandleNoFramebuffer) {
  boot();
  ASSERT_EQ(fw.count("LocateHandle"), 1u);
  for (const fake::call& c : fw.calls())
    if (c.service == "LocateHandle") EXPECT_EQ(c.status, EFI_NOT_FOUND);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_FRAMEBUFFER_GUID), nullptr);
}

TEST_F(Entry, RuntimePropertiesDecideTheVirtualMap) {
  struct row {
    const char* what;
    bool table;
    std::uint32_t supported;
    const char16_t* options;
    std::uint8_t no_virtual_map;
  };
  const row rows[] = {
      {"no table", false, 0, u"", 0},
      {"no table, novamap", false, 0, u"efi=novamap", 1},
      {"nothing supported", true, 0, u"", 1},
      {"SetVirtualAddressMap supported", true, 0x80, u"", 0},
      {"supported, novamap", true, 0x80, u"efi=novamap", 1},
      {"all but SetVirtualAddressMap", true, 0x3F7F, u"", 1},
      {"bit 7 only above the mask", true, 0xFFFFC000, u"", 1},
      {"everything", true, 0xFFFFFFFF, u"", 0},
  };
  for (const row& r : rows) {
    reset_stub_globals();
    seams = {};
    fake::firmware& f = fake::firmware::current();
    auto* table = static_cast<EFI_RT_PROPERTIES_TABLE*>(f.firmware_memory(8));
    table->Version = 1;
    table->Length = 8;
    table->RuntimeServicesSupported = r.supported;
    f.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, r.table ? table : nullptr);
    if (!r.table) {
      EFI_GUID g = EFI_RT_PROPERTIES_TABLE_GUID;
      f.boot_services()->InstallConfigurationTable(&g, nullptr);
    }
    f.set_load_options(r.options);
    boot();
    EXPECT_EQ(seams.no_virtual_map_at_build, r.no_virtual_map) << r.what;
  }
}

TEST_F(Entry, MemoryReservationFailuresDoNotStopTheBoot) {
  struct row {
    const char* service;
    unsigned nth;
    const char* message;
  };
  // AllocatePool calls: command line, options copy, processor record, then the entry.
  const row rows[] = {
      {"AllocatePool", 4, "EFI stub: ERROR: Failed to allocate memreserve entry!\n"},
      {"InstallConfigurationTable", 2,
       "EFI stub: ERROR: Failed to install memreserve config table!\n"},
  };
  for (const row& r : rows) {
    reset_stub_globals();
    seams = {};
    fake::firmware& f = fake::firmware::current();
    f.clear_console();
    f.set_load_options(u"quiet");
    f.fail_call(r.service, r.nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(boot(), EFI_LOAD_ERROR) << r.service;
    EXPECT_EQ(seams.build_calls, 1) << r.service;
    EXPECT_EQ(f.console_text(), r.message) << r.service;
    EXPECT_EQ(f.configuration_table(KELVO_EFI_MEMRESERVE_GUID), nullptr);
  }
}

TEST_F(Entry, BootFlowReturnsTheLastStepsStatus) {
  for (EFI_STATUS status : {EFI_LOAD_ERROR, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    seams = {};
    seams.build_status = status;
    EXPECT_EQ(boot(), status);
  }
}

TEST(InitrdHardLimit, FourMiBBoundaryPlus512MiB) {
  struct row {
    std::uint32_t image, limit;
  };
  const row rows[] = {
      {0x48008000, 0x68000000},
      {0x48400000, 0x68400000},
      {0x487FFFFF, 0x68400000},
      {0x00008000, 0x20000000},
      // In the top 512 MiB the window ends with the address space instead of wrapping round to
      // a limit below the kernel (or to 0, which the page allocator would take as no limit).
      {0xDFFFFFFF, 0xFFC00000},
      {0xE0000000, 0xFFFFFFFF},
      {0xE0408000, 0xFFFFFFFF},
      {0xF0008000, 0xFFFFFFFF},
      {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const row& r : rows) EXPECT_EQ(initrd_hard_limit(r.image), r.limit) << std::hex << r.image;
}

TEST_F(Entry, InitrdPagesAreClaimedBelowTheHardLimitOfTheKernelsPlace) {
  struct row {
    std::uint32_t image_address;
    const char* claim;  // the page request for the loader's data
  };
  const row rows[] = {
      {0x48008000, "AllocateMaxAddress, EfiLoaderData, 1, 0x67ffffff"},
      {0xDFC08000, "AllocateMaxAddress, EfiLoaderData, 1, 0xffbfffff"},
      {0xF0008000, "AllocateMaxAddress, EfiLoaderData, 1, 0xffffffff"},
  };
  fake::load_file2 source(fw, {1, 2, 3});
  for (const row& r : rows) {
    reset_stub_globals();
    seams = {};
    seams.image_address = r.image_address;
    fw.clear_log();
    boot();
    std::vector<std::string> claims;
    for (const fake::call& c : fw.calls())
      if (c.service == "AllocatePages") claims.push_back(c.detail);
    EXPECT_EQ(claims, std::vector<std::string>{r.claim}) << std::hex << r.image_address;
  }
}

TEST_F(Entry, VendorTableByGuidFindsTheFirstMatchAfresh) {
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(vendor_table_by_guid(EFI_DTB_TABLE_GUID), nullptr);
  fw.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, &a);
  fw.add_configuration_table(EFI_DTB_TABLE_GUID, &b);
  EXPECT_EQ(vendor_table_by_guid(EFI_DTB_TABLE_GUID), &b);
  // A firmware may list a GUID twice; the first entry wins.
  fw.table()->ConfigurationTable[fw.table()->NumberOfTableEntries] = {EFI_DTB_TABLE_GUID, &c};
  ++fw.table()->NumberOfTableEntries;
  EXPECT_EQ(vendor_table_by_guid(EFI_DTB_TABLE_GUID), &b);
  fw.table()->ConfigurationTable[1].VendorTable = &c;
  EXPECT_EQ(vendor_table_by_guid(EFI_DTB_TABLE_GUID), &c);
  EXPECT_EQ(vendor_table_by_guid(KELVO_EFI_CPU_MODE_GUID), nullptr);
}

}  // namespace
