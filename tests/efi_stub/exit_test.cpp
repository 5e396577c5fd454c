// The final memory map, the virtual addresses of the runtime regions, the device-tree callback
// and ExitBootServices with its one retry.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/exit.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/placement.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_pci.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

constexpr std::uint64_t mib = 1u << 20;
constexpr std::uint64_t kib = 1u << 10;
constexpr std::uint64_t untouched = 0xEEEEEEEEEEEEEEEEull;

struct region {
  std::uint64_t physical;
  std::uint64_t pages;
  bool runtime;
};

// Descriptors `descriptor_size` apart, VirtualStart preset to `untouched`.
std::vector<std::uint8_t> descriptor_array(const std::vector<region>& regions,
                                           std::uint32_t descriptor_size) {
  std::vector<std::uint8_t> bytes(regions.size() * descriptor_size, 0xEE);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = regions[i].runtime ? EfiRuntimeServicesData : EfiConventionalMemory;
    d.PhysicalStart = regions[i].physical;
    d.VirtualStart = untouched;
    d.NumberOfPages = regions[i].pages;
    d.Attribute = EFI_MEMORY_WB | (regions[i].runtime ? EFI_MEMORY_RUNTIME : 0);
    std::memcpy(bytes.data() + i * descriptor_size, &d,
                std::min<std::size_t>(sizeof d, descriptor_size));
  }
  return bytes;
}

class VirtualAddresses : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }
};

TEST_F(VirtualAddresses, LayoutFollowsMapOrder) {
  const std::uint64_t at = 0x48000000;  // on a 2 MiB boundary
  const std::vector<region> regions = {
      {at + 12 * kib, 3, true},  // 3 pages, 12 KiB past a 64 KiB boundary
      {at + 64 * mib, 16, false},
      {at + 2 * mib, 1024, true},  // 4 MiB on a 2 MiB boundary
      {at + 8 * mib, 16, true},  // 64 KiB on a 2 MiB boundary
      {at + 10 * mib + 64 * kib, 512, true},  // 2 MiB, 64 KiB past a 2 MiB boundary
  };
  const std::uint64_t expected[] = {0x20000000 + 12 * kib, untouched, 0x20000000 + 2 * mib,
                                    0x20000000 + 6 * mib, 0x20000000 + 6 * mib + 64 * kib};
  for (std::uint32_t descriptor_size : {48u, 40u, 52u}) {
    SCOPED_TRACE(testing::Message() << "descriptor size " << descriptor_size);
    std::vector<std::uint8_t> map = descriptor_array(regions, descriptor_size);
    std::vector<std::uint8_t> list(map.size(), 0);
    std::uint32_t count = 99;
    ASSERT_TRUE(assign_virtual_addresses(map.data(), static_cast<std::uint32_t>(map.size()),
                                         descriptor_size, list.data(),
                                         static_cast<std::uint32_t>(list.size()), &count));
    ASSERT_EQ(count, 4u);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const std::uint8_t* d = map.data() + i * descriptor_size;
      EXPECT_EQ(descriptor_virtual_start(d), expected[i]) << "descriptor " << i;
      if (!regions[i].runtime) continue;
      // The list holds whole descriptors, with their new VirtualStart, in map order.
      EXPECT_EQ(std::memcmp(list.data() + copied * descriptor_size, d, descriptor_size), 0)
          << "descriptor " << i;
      ++copied;
    }
  }
}

TEST_F(VirtualAddresses, NoVirtualMapKeepsPhysicalAddressesAndCopiesNothing) {
  no_virtual_map = 1;
  const std::vector<region> regions = {
      {0x48003000, 3, true}, {0x49000000, 4, false}, {0x4A000000, 1024, true}};
  std::vector<std::uint8_t> map = descriptor_array(regions, 48);
  std::uint32_t count = 99;
  ASSERT_TRUE(assign_virtual_addresses(map.data(), static_cast<std::uint32_t>(map.size()), 48,
                                       nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(descriptor_virtual_start(map.data()), 0x48003000u);
  EXPECT_EQ(descriptor_virtual_start(map.data() + 48), untouched);
  EXPECT_EQ(descriptor_virtual_start(map.data() + 96), 0x4A000000u);
}

TEST_F(VirtualAddresses, MapWithoutRuntimeRegions) {
  std::vector<std::uint8_t> map = descriptor_array({{0x48000000, 4, false}}, 48);
  std::uint32_t count = 99;
  ASSERT_TRUE(assign_virtual_addresses(map.data(), 48, 48, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(descriptor_virtual_start(map.data()), untouched);
}

TEST_F(VirtualAddresses, FullListEndsTheWalkWithoutWritingPastIt) {
  const std::vector<region> regions = {
      {0x48000000, 1, true}, {0x48100000, 1, true}, {0x48200000, 1, true}};
  std::vector<std::uint8_t> map = descriptor_array(regions, 48);
  // Room for two descriptors, then a guard that must stay as it is.
  std::vector<std::uint8_t> list(2 * 48 + 16, 0x5A);
  std::uint32_t count = 0;
  EXPECT_FALSE(assign_virtual_addresses(map.data(), static_cast<std::uint32_t>(map.size()), 48,
                                        list.data(), 2 * 48, &count));
  EXPECT_EQ(count, 2u);
  for (std::size_t i = 2 * 48; i < list.size(); ++i) ASSERT_EQ(list[i], 0x5A) << i;
}

// ---------------------------------------------------------------------------------------------

// A tree with /chosen and the four placeholders of the given lengths.
std::vector<std::uint8_t> placeholder_tree(int start_length = 8, int other_length = 4,
                                           bool with_chosen = true) {
  std::vector<std::uint8_t> tree(4096);
  EXPECT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
  if (!with_chosen) return tree;
  int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
  EXPECT_GE(chosen, 0);
  const std::vector<std::uint8_t> ones(8, 0xFF);
  EXPECT_EQ(fdt_setprop(tree.data(), chosen, "kelvo,uefi-mmap-start", ones.data(), start_length),
            0);
  for (const char* name :
       {"kelvo,uefi-mmap-size", "kelvo,uefi-mmap-desc-size", "kelvo,uefi-mmap-desc-ver"}) {
    EXPECT_EQ(fdt_setprop(tree.data(), chosen, name, ones.data(), other_length), 0);
  }
  fdt_pack(tree.data());
  return tree;
}

std::vector<std::uint8_t> chosen_property(const void* tree, const char* name) {
  int chosen = fdt_path_offset(tree, "/chosen");
  int length = 0;
  auto* value = static_cast<const std::uint8_t*>(fdt_getprop(tree, chosen, name, &length));
  if (value == nullptr) return {};
  return std::vector<std::uint8_t>(value, value + length);
}

std::vector<std::uint8_t> be(std::uint64_t value, int bytes) {
  std::vector<std::uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// A fake firmware with a runtime list allocated and a tree with placeholders, as
// `build_tree_and_exit` has them when it calls `finish_boot_services`.
struct exit_rig {
  fake::firmware fw;
  exit_context context{};
  std::vector<std::uint8_t> tree = placeholder_tree();
  std::uint32_t probe_descriptor_size = 0, probe_descriptor_version = 0;
  std::size_t probed_descriptors = 0;

  exit_rig() {
    reset_stub_globals();
    context.tree_address = tree.data();
    probed_descriptors = fw.memory_map().size();
    EXPECT_EQ(allocate_runtime_list(&context.runtime_list, &context.runtime_list_size,
                                    &probe_descriptor_size, &probe_descriptor_version),
              EFI_SUCCESS);
    fw.clear_log();
  }
  ~exit_rig() { reset_stub_globals(); }

  // `count` separate runtime regions of one page each, 64 MiB into the arena.
  void add_runtime_regions(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      fw.set_memory(64 * mib + 2 * i * 4096, 1,
                    i % 2 ? EfiRuntimeServicesCode : EfiRuntimeServicesData,
                    EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
    }
  }
  std::size_t runtime_descriptors() const {
    std::size_t n = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : fw.memory_map())
      n += (d.Attribute & EFI_MEMORY_RUNTIME) != 0;
    return n;
  }
  memory_map_buffer* published_map() const {
    return static_cast<memory_map_buffer*>(fw.configuration_table(KELVO_EFI_MEMORY_MAP_GUID));
  }
  EFI_STATUS finish() {
    return finish_boot_services(fw.image_handle(), &context, patch_memory_map_properties);
  }
  // Services called from the first ExitBootServices on.
  std::vector<std::string> names_from_first_exit() const {
    std::vector<std::string> names = fw.names();
    auto it = std::find(names.begin(), names.end(), "ExitBootServices");
    return std::vector<std::string>(it, names.end());
  }
};

class ExitFixture : public ::testing::Test, public exit_rig {};

TEST_F(ExitFixture, RuntimeListIsSizedByTheProbe) {
  EXPECT_EQ(context.runtime_list_size, probed_descriptors * 48);
  EXPECT_EQ(probe_descriptor_size, 48u);
  EXPECT_EQ(probe_descriptor_version, 1u);
  ASSERT_FALSE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.pool_blocks()[0].type, EfiLoaderData);
  EXPECT_EQ(fw.pool_blocks()[0].size, context.runtime_list_size);
}

TEST_F(ExitFixture, RuntimeListProbeFailures) {
  std::uint8_t* list = nullptr;
  std::uint32_t size = 7, dsize = 0, dversion = 0;
  fw.fail_call("GetMemoryMap", 1, EFI_SUCCESS);
  EXPECT_EQ(allocate_runtime_list(&list, &size, &dsize, &dversion), EFI_LOAD_ERROR);
  fw.fail_call("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_runtime_list(&list, &size, &dsize, &dversion), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ExitFixture, CallbackFillsThePlaceholdersInPlace) {
  memory_map_buffer* map = nullptr;
  ASSERT_EQ(snapshot_memory_map(&map, true), EFI_SUCCESS);
  const std::uint32_t size_before = fdt_totalsize(tree.data());
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(patch_memory_map_properties(map, &context), EFI_SUCCESS);
    EXPECT_EQ(context.memory_map, map);
    EXPECT_EQ(fdt_totalsize(tree.data()), size_before);
    const auto start = reinterpret_cast<std::uintptr_t>(map) + 24;
    ASSERT_LT(start, 0x100000000ull);
    EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-start"), be(start, 8));
    EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-size"), be(map->memory_map_size, 4));
    EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-desc-size"), be(48, 4));
    EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-desc-ver"), be(1, 4));
    // The fake's two runtime regions, counted afresh on every run.
    EXPECT_EQ(context.runtime_list_length, 2u);
  }
}

TEST_F(ExitFixture, CallbackRefusesTreesWithoutPlaceholders) {
  struct tree_case {
    const char* what;
    std::vector<std::uint8_t> tree;
  };
  std::vector<tree_case> cases;
  cases.push_back({"no /chosen", placeholder_tree(8, 4, false)});
  cases.push_back({"4-byte start", placeholder_tree(4, 4)});
  cases.push_back({"8-byte size", placeholder_tree(8, 8)});
  memory_map_buffer* map = nullptr;
  ASSERT_EQ(snapshot_memory_map(&map, true), EFI_SUCCESS);
  for (tree_case& c : cases) {
    SCOPED_TRACE(c.what);
    context.tree_address = c.tree.data();
    EXPECT_EQ(patch_memory_map_properties(map, &context), EFI_LOAD_ERROR);
  }
}

TEST_F(ExitFixture, CallbackFailsWhenTheMapHasMoreRuntimeRegionsThanTheListHolds) {
  add_runtime_regions(context.runtime_list_size / 48);
  memory_map_buffer* map = nullptr;
  ASSERT_EQ(snapshot_memory_map(&map, true), EFI_SUCCESS);
  ASSERT_GT(runtime_descriptors() * 48, context.runtime_list_size);
  EXPECT_EQ(patch_memory_map_properties(map, &context), EFI_LOAD_ERROR);
  EXPECT_EQ(context.runtime_list_length, context.runtime_list_size / 48);
  // The placeholders are not filled in for a map whose runtime list is incomplete.
  EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-size"), be(0xFFFFFFFF, 4));
}

TEST_F(ExitFixture, ExitAtTheFirstAttempt) {
  ASSERT_EQ(finish(), EFI_SUCCESS);
  EXPECT_TRUE(fw.exited());
  EXPECT_EQ(fw.names(),
            (std::vector<std::string>{"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
                                      "GetMemoryMap", "ExitBootServices"}));
  memory_map_buffer* map = published_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(context.memory_map, map);
  EXPECT_EQ(map->map_key, fw.map_key());
}

TEST_F(ExitFixture, StaleKeyIsRetriedOnceWithAFreshMap) {
  unsigned exits = 0;
  fw.before_exit = [&] {
    // The map changes under the first attempt: one more runtime region.
    if (exits++ == 0) add_runtime_regions(1);
  };
  ASSERT_EQ(finish(), EFI_SUCCESS);
  EXPECT_EQ(exits, 2u);
  EXPECT_EQ(names_from_first_exit(),
            (std::vector<std::string>{"ExitBootServices", "GetMemoryMap", "ExitBootServices"}));
  memory_map_buffer* map = published_map();
  ASSERT_EQ(context.memory_map, map);
  // One buffer, filled twice; the tree and the runtime list describe the second map.
  EXPECT_EQ(fw.count("AllocatePool"), 1u);
  EXPECT_EQ(map->memory_map_size, fw.memory_map().size() * 48);
  EXPECT_EQ(chosen_property(tree.data(), "kelvo,uefi-mmap-size"), be(map->memory_map_size, 4));
  EXPECT_EQ(context.runtime_list_length, 3u);
}

TEST(ExitBootServices, FailuresAndTheirRetry) {
  struct exit_case {
    const char* what;
    std::vector<EFI_STATUS> answers;  // of the ExitBootServices calls, in order
    EFI_STATUS expected;
    std::size_t exits;
  };
  const exit_case cases[] = {
      {"stale key twice: no third attempt",
       {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
       EFI_INVALID_PARAMETER,
       2},
      {"other failure: no retry", {EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES, 1},
      {"retry fails otherwise", {EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, 2},
  };
  for (const exit_case& c : cases) {
    SCOPED_TRACE(c.what);
    exit_rig rig;
    std::size_t answered = 0;
    rig.fw.intercept = [&](const fake::call& call) -> std::optional<EFI_STATUS> {
      if (call.service != "ExitBootServices") return std::nullopt;
      return answered < c.answers.size() ? c.answers[answered++] : EFI_SUCCESS;
    };
    EXPECT_EQ(rig.finish(), c.expected);
    EXPECT_EQ(rig.fw.count("ExitBootServices"), c.exits);
    // The final map stays allocated and published once the callback has run.
    ASSERT_NE(rig.published_map(), nullptr);
    EXPECT_EQ(rig.context.memory_map, rig.published_map());
  }
}

EFI_STATUS failing_callback(memory_map_buffer*, exit_context*) { return EFI_ABORTED; }

TEST_F(ExitFixture, CallbackFailureWithdrawsTheMap) {
  EXPECT_EQ(finish_boot_services(fw.image_handle(), &context, failing_callback), EFI_ABORTED);
  EXPECT_EQ(fw.count("ExitBootServices"), 0u);
  EXPECT_EQ(published_map(), nullptr);
  // Only the runtime list of the fixture is left.
  ASSERT_EQ(fw.pool_blocks().size(), 1u);
  EXPECT_EQ(fw.pool_blocks()[0].address, context.runtime_list);
  EXPECT_FALSE(fw.exited());
}

TEST(ExitBootServices, RuntimeListOverflowFailsTheCallbackInEitherRound) {
  {
    SCOPED_TRACE("first round");
    exit_rig rig;
    rig.add_runtime_regions(rig.context.runtime_list_size / 48);
    EXPECT_EQ(rig.finish(), EFI_LOAD_ERROR);
    EXPECT_EQ(rig.fw.count("ExitBootServices"), 0u);
    EXPECT_EQ(rig.published_map(), nullptr);
  }
  {
    SCOPED_TRACE("retry");
    exit_rig rig;
    bool first = true;
    rig.fw.before_exit = [&] {
      if (first) rig.add_runtime_regions(rig.context.runtime_list_size / 48);
      first = false;
    };
    EXPECT_EQ(rig.finish(), EFI_LOAD_ERROR);
    EXPECT_EQ(rig.fw.count("ExitBootServices"), 1u);
    EXPECT_FALSE(rig.fw.exited());
  }
}

TEST_F(ExitFixture, MapThatOutgrowsItsSpareRoomFailsTheRetry) {
  bool first = true;
  fw.before_exit = [&] {
    if (!first) return;
    first = false;
    // 40 more descriptors than when the buffer was sized (32 spare).
    for (std::size_t i = 0; i < 40; ++i) {
      fw.set_memory(64 * mib + 2 * i * 4096, 1, EfiBootServicesData);
    }
  };
  EXPECT_EQ(finish(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.count("ExitBootServices"), 1u);
  EXPECT_NE(published_map(), nullptr);
}

TEST_F(ExitFixture, PciBusMasteringGoesOffBeforeTheMapIsTaken) {
  fake::pci_bus pci(fw);
  EFI_HANDLE bridge = pci.add(0, 1, 0, fake::pci_class_bridge, 0x0007);
  for (std::uint8_t off : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "pci_dma_off " << int{off});
    fw.clear_log();
    pci_dma_off = off;
    fw.intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
      if (c.service == "ExitBootServices") return EFI_OUT_OF_RESOURCES;
      return std::nullopt;
    };
    EXPECT_EQ(finish(), EFI_OUT_OF_RESOURCES);
    std::vector<std::string> names = fw.names();
    auto map = std::find(names.begin(), names.end(), "GetMemoryMap");
    auto locate = std::find(names.begin(), names.end(), "LocateHandle");
    if (off) {
      ASSERT_NE(locate, names.end());
      EXPECT_LT(locate, map);
      EXPECT_EQ(pci.command(bridge), 0x0003);
    } else {
      EXPECT_EQ(locate, names.end());
      EXPECT_EQ(pci.command(bridge), 0x0007);
    }
  }
}

}  // namespace
