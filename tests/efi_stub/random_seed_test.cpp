// The boot seed: what the kernel finds under KELVO_EFI_BOOT_SEED_GUID from each mix of sources,
// and that no seed byte goes back to the firmware unwiped, whichever firmware call fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/random_seed.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_rng.hpp"
#include "tests/efi_stub/fake/fake_seed.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

const std::string warn_allocate = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string warn_retain = "EFI stub: WARNING: Retaining bootloader-supplied seed only";
const std::string warn_no_seed =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";

bytes pattern(std::size_t n, std::uint8_t first) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

bytes memory(const void* at, std::size_t n) {
  auto* p = static_cast<const std::uint8_t*>(at);
  return bytes(p, p + n);
}

// The contents of every pool block at the moment the stub frees it.
struct freed_block {
  void* address;
  bytes contents;
};

struct seed_fixture : ::testing::Test {
  fake::firmware fw;
  std::vector<freed_block> freed;

  void SetUp() override { reset_stub_globals(); }

  // Records each freed block; keeps whatever intercept the test set before.
  void record_frees() {
    auto earlier = std::move(fw.intercept);
    fw.intercept = [this, earlier](const fake::call& c) -> std::optional<EFI_STATUS> {
      if (c.service == "FreePool") {
        void* address = nullptr;
        std::sscanf(c.detail.c_str(), "%p", &address);
        for (const fake::pool_block& b : fw.pool_blocks()) {
          if (b.address == address) freed.push_back({address, memory(address, b.size)});
        }
      }
      return earlier ? earlier(c) : std::nullopt;
    };
  }

  void put_seed_variable(const bytes& data) {
    fw.put_variable(u"RandomSeed", KELVO_EFI_BOOT_SEED_GUID,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, data);
  }
  bool seed_variable_exists() const {
    return fw.get_variable(u"RandomSeed", KELVO_EFI_BOOT_SEED_GUID).has_value();
  }

  // The installed table's seed bytes, or nothing.
  std::optional<bytes> installed_seed() const {
    auto* table = static_cast<boot_seed_table*>(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID));
    if (table == nullptr) return std::nullopt;
    return memory(boot_seed_bytes(table), table->size);
  }
  std::optional<fake::pool_block> block_of(const void* address) const {
    for (const fake::pool_block& b : fw.pool_blocks()) {
      if (b.address == address) return b;
    }
    return std::nullopt;
  }
};

// The service calls of a run, console output left out.
std::vector<std::string> services(const fake::firmware& fw) {
  std::vector<std::string> out;
  for (const fake::call& c : fw.calls()) {
    if (c.service != "OutputString") out.push_back(c.service);
  }
  return out;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One mix of sources and what the kernel gets from it.
struct source_case {
  const char* name;
  bool rng;
  EFI_STATUS raw_status;
  EFI_STATUS default_status;
  std::size_t variable;  // bytes of "RandomSeed", 0: none
  EFI_STATUS lock;  // SetVariable's answer for "RandomSeed", EFI_SUCCESS: not locked
  std::optional<std::uint32_t> earlier;  // size of an earlier table
  // Expected:
  EFI_STATUS status;
  std::vector<const char*> seed;  // "rng", "variable", "earlier" in order; empty: no new table
  std::vector<const char*> rng_algorithms;
  bool variable_kept;
  bool earlier_freed;
  std::string console;
};

void PrintTo(const source_case& c, std::ostream* out) { *out << c.name; }

class seed_sources : public seed_fixture, public ::testing::WithParamInterface<source_case> {};

TEST_P(seed_sources, InstallsTheSeedTheSourcesGive) {
  const source_case& c = GetParam();
  std::optional<fake::rng> rng;
  if (c.rng) {
    rng.emplace(fw);
    rng->raw_status = c.raw_status;
    rng->default_status = c.default_status;
  }
  bytes variable = pattern(c.variable, 0x40);
  if (c.variable) put_seed_variable(variable);
  if (c.lock != EFI_SUCCESS) fake::lock_variable(fw, u"RandomSeed", c.lock);
  bytes earlier_bytes;
  void* earlier = nullptr;
  if (c.earlier) {
    earlier_bytes = pattern(*c.earlier, 0x90);
    earlier = fake::install_earlier_seed(fw, *c.earlier, earlier_bytes);
  }
  record_frees();
  fw.clear_log();

  EXPECT_EQ(install_boot_seed(), c.status);

  std::vector<std::string> algorithms;
  if (rng) {
    for (const auto& r : rng->requests) {
      algorithms.push_back(r.algorithm);
      EXPECT_EQ(r.length, 32u);
    }
  }
  EXPECT_EQ(algorithms, std::vector<std::string>(c.rng_algorithms.begin(), c.rng_algorithms.end()));
  EXPECT_EQ(fw.console_text(), c.console);
  EXPECT_EQ(seed_variable_exists(), c.variable_kept);

  void* table = fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID);
  if (c.seed.empty()) {
    // Whatever was installed before stays, unchanged.
    EXPECT_EQ(table, earlier);
    if (earlier != nullptr) {
      EXPECT_EQ(memory(static_cast<std::uint8_t*>(earlier) + 4, earlier_bytes.size()),
                earlier_bytes);
    }
  } else {
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, earlier);
    bytes expected;
    for (const char* part : c.seed) {
      std::string p = part;
      if (p == "rng") expected = concat({expected, rng->handed_out});
      if (p == "variable") expected = concat({expected, variable});
      if (p == "earlier") expected = concat({expected, earlier_bytes});
    }
    EXPECT_EQ(installed_seed(), expected);
    auto block = block_of(table);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->type, EfiACPIReclaimMemory);
    // Room for every source that was there when the buffer was taken.
    std::size_t carried = c.earlier && *c.earlier <= 512 ? *c.earlier : 0;
    EXPECT_EQ(block->size, 4 + (c.rng ? 32 : 0) + c.variable + carried);
  }
  EXPECT_EQ(block_of(earlier).has_value(), earlier != nullptr && !c.earlier_freed);

  // No freed block held seed bytes (a size field may stay); the stub kept no other block.
  for (const freed_block& f : freed) {
    EXPECT_TRUE(
        std::all_of(f.contents.begin() + 4, f.contents.end(), [](auto b) { return b == 0; }))
        << "freed block of " << f.contents.size() << " bytes holds seed bytes";
  }
  std::size_t kept = (c.seed.empty() ? 0 : 1) + (earlier != nullptr && !c.earlier_freed ? 1 : 0);
  EXPECT_EQ(fw.pool_blocks().size(), kept);
}

// clang-format off
const source_case source_cases[] = {
    {"RngOnly", true, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, std::nullopt,
     EFI_SUCCESS, {"rng"}, {"raw"}, false, false, ""},
    {"VariableOnly", false, EFI_SUCCESS, EFI_SUCCESS, 64, EFI_SUCCESS, std::nullopt,
     EFI_SUCCESS, {"variable"}, {}, false, false, ""},
    {"RngAndVariable", true, EFI_SUCCESS, EFI_SUCCESS, 64, EFI_SUCCESS, std::nullopt,
     EFI_SUCCESS, {"rng", "variable"}, {"raw"}, false, false, ""},
    {"RngFailsVariableStartsTheSeed", true, EFI_DEVICE_ERROR, EFI_SUCCESS, 16, EFI_SUCCESS,
     std::nullopt, EFI_SUCCESS, {"variable"}, {"raw"}, false, false, ""},
    {"RawUnsupportedDefaultWorks", true, EFI_UNSUPPORTED, EFI_SUCCESS, 0, EFI_SUCCESS,
     std::nullopt, EFI_SUCCESS, {"rng"}, {"raw", "default"}, false, false, ""},
    {"RawUnsupportedDefaultFails", true, EFI_UNSUPPORTED, EFI_NOT_READY, 0, EFI_SUCCESS,
     std::nullopt, EFI_NOT_READY, {}, {"raw", "default"}, false, false, warn_no_seed},
    {"OtherRngFailureNotRetried", true, EFI_DEVICE_ERROR, EFI_SUCCESS, 0, EFI_SUCCESS,
     std::nullopt, EFI_DEVICE_ERROR, {}, {"raw"}, false, false, warn_no_seed},
    {"LockedVariableContributesNothing", true, EFI_SUCCESS, EFI_SUCCESS, 24, EFI_WRITE_PROTECTED,
     std::nullopt, EFI_SUCCESS, {"rng"}, {"raw"}, true, false, ""},
    {"LockedVariableAloneIsNoSeed", false, EFI_SUCCESS, EFI_SUCCESS, 24, EFI_WRITE_PROTECTED,
     std::nullopt, EFI_WRITE_PROTECTED, {}, {}, true, false, warn_no_seed},
    {"LockedVariableNoSeedKeepsEarlier", false, EFI_SUCCESS, EFI_SUCCESS, 24, EFI_WRITE_PROTECTED,
     8, EFI_WRITE_PROTECTED, {}, {}, true, false, warn_no_seed + warn_retain},
    {"Earlier512CarriedOverAndFreed", true, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, 512,
     EFI_SUCCESS, {"rng", "earlier"}, {"raw"}, false, true, ""},
    {"Earlier513Replaced", true, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, 513,
     EFI_SUCCESS, {"rng"}, {"raw"}, false, false, ""},
    {"Earlier0Replaced", true, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, 0,
     EFI_SUCCESS, {"rng"}, {"raw"}, false, false, ""},
    {"AllThreeInOrder", true, EFI_SUCCESS, EFI_SUCCESS, 40, EFI_SUCCESS, 100,
     EFI_SUCCESS, {"rng", "variable", "earlier"}, {"raw"}, false, true, ""},
    {"NoSourceLeavesEarlierAlone", false, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, 64,
     EFI_NOT_FOUND, {}, {}, false, false, ""},
    {"NoSourceAtAll", false, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, std::nullopt,
     EFI_NOT_FOUND, {}, {}, false, false, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Seed, seed_sources, ::testing::ValuesIn(source_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(seed_fixture, FailedRngLeavesItsShareSpareAfterTheVariable) {
  fake::rng rng(fw);
  rng.raw_status = EFI_DEVICE_ERROR;
  put_seed_variable(pattern(16, 0x40));
  ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
  auto* table = static_cast<boot_seed_table*>(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->size, 16u);
  EXPECT_EQ(memory(boot_seed_bytes(table), 16), pattern(16, 0x40));
  EXPECT_EQ(block_of(table)->size, 4u + 32 + 16);
}

TEST_F(seed_fixture, LockedVariableBytesAreWipedFromTheTable) {
  fake::rng rng(fw);
  put_seed_variable(pattern(24, 0x40));
  fake::lock_variable(fw, u"RandomSeed", EFI_ACCESS_DENIED);
  ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
  auto* table = static_cast<boot_seed_table*>(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID));
  ASSERT_NE(table, nullptr);
  // The spare tail of the table went to the kernel: it must not hold the variable's bytes.
  EXPECT_EQ(memory(boot_seed_bytes(table) + 32, 24), bytes(24, 0));
}

TEST_F(seed_fixture, MergedEarlierTableIsWipedBeforeItIsFreed) {
  fake::rng rng(fw);
  void* earlier = fake::install_earlier_seed(fw, 300, pattern(300, 0x90));
  record_frees();
  ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].address, earlier);
  // The size field may stay; the seed bytes may not.
  EXPECT_EQ(bytes(freed[0].contents.begin() + 4, freed[0].contents.end()), bytes(300, 0));
}

TEST_F(seed_fixture, AllocationFailureWarnsAndKeepsEverything) {
  fake::rng rng(fw);
  put_seed_variable(pattern(8, 0x40));
  void* earlier = fake::install_earlier_seed(fw, 600, pattern(600, 0x90));
  fw.clear_log();
  fw.fail_call("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(install_boot_seed(), EFI_OUT_OF_RESOURCES);
  // An earlier table of any size earns the second warning, which has no line feed.
  EXPECT_EQ(fw.console_text(), warn_allocate + warn_retain);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID), earlier);
  EXPECT_TRUE(seed_variable_exists());
  EXPECT_EQ(services(fw),
            (std::vector<std::string>{"LocateProtocol", "GetVariable", "AllocatePool"}));
}

// A variable whose reported size would carry the sum past 32 bits: the request stays at
// 0xFFFFFFFF, which no firmware grants, and nothing is read into a buffer too small for it.
EFI_STATUS (*real_get_variable)(CHAR16*, EFI_GUID*, UINT32*, UINTN*, void*) = nullptr;
EFI_STATUS get_variable_claiming_huge_size(CHAR16* name, EFI_GUID* guid, UINT32* attributes,
                                           UINTN* size, void* data) {
  if (data == nullptr) {
    *size = 0xFFFFFFF0u;
    return EFI_BUFFER_TOO_SMALL;
  }
  return real_get_variable(name, guid, attributes, size, data);
}

TEST_F(seed_fixture, AllocationSizeSaturates) {
  fake::rng rng(fw);
  put_seed_variable({1});
  real_get_variable = fw.runtime_services()->GetVariable;
  fw.runtime_services()->GetVariable = get_variable_claiming_huge_size;
  EXPECT_EQ(install_boot_seed(), EFI_OUT_OF_RESOURCES);
  fw.runtime_services()->GetVariable = real_get_variable;
  auto allocation = std::find_if(fw.calls().begin(), fw.calls().end(),
                                 [](const fake::call& c) { return c.service == "AllocatePool"; });
  ASSERT_NE(allocation, fw.calls().end());
  EXPECT_EQ(allocation->detail, "EfiACPIReclaimMemory, 4294967295");
  EXPECT_EQ(fw.console_text(), warn_allocate);
}

TEST_F(seed_fixture, CallsInOrder) {
  fake::rng rng(fw);
  put_seed_variable(pattern(16, 0x40));
  fake::install_earlier_seed(fw, 16, pattern(16, 0x90));
  fw.clear_log();
  ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
  EXPECT_EQ(services(fw), (std::vector<std::string>{"LocateProtocol", "GetVariable", "AllocatePool",
                                                    "Rng.GetRNG", "GetVariable", "SetVariable",
                                                    "InstallConfigurationTable", "FreePool"}));
  EXPECT_EQ(fw.calls()[0].detail, "Rng");
  EXPECT_EQ(fw.calls()[1].detail, "RandomSeed");
  EXPECT_EQ(fw.calls()[2].detail, "EfiACPIReclaimMemory, 68");
  EXPECT_EQ(fw.calls()[5].detail, "RandomSeed, 0x0, 0");
  EXPECT_EQ(fw.calls()[6].detail, "BootSeed, table");
}

// Each firmware call of a run with all three sources fails in turn.
struct fault_case {
  const char* service;
  EFI_STATUS status;
  std::vector<const char*> seed;  // empty: no new table
  bool variable_kept;
  bool earlier_freed;
  std::string console;
};

TEST(SeedFaults, EveryFirmwareFailureLeavesNoSeedBehind) {
  const fault_case faults[] = {
      {"LocateProtocol", EFI_SUCCESS, {"variable", "earlier"}, false, true, ""},
      {"GetVariable", EFI_SUCCESS, {"rng", "earlier"}, true, true, ""},
      {"AllocatePool", EFI_DEVICE_ERROR, {}, true, false, warn_allocate + warn_retain},
      {"Rng.GetRNG", EFI_SUCCESS, {"variable", "earlier"}, false, true, ""},
      {"GetVariable", EFI_SUCCESS, {"rng", "earlier"}, true, true, ""},
      {"SetVariable", EFI_SUCCESS, {"rng", "earlier"}, true, true, ""},
      {"InstallConfigurationTable", EFI_DEVICE_ERROR, {}, false, false, warn_no_seed + warn_retain},
      {"FreePool", EFI_SUCCESS, {"rng", "variable", "earlier"}, false, false, ""},
  };
  for (unsigned nth = 1; nth <= std::size(faults); ++nth) {
    const fault_case& f = faults[nth - 1];
    SCOPED_TRACE(std::string("call ") + std::to_string(nth) + " " + f.service);
    fake::firmware fw;
    reset_stub_globals();
    fake::rng rng(fw);
    bytes variable = pattern(16, 0x40), earlier_bytes = pattern(16, 0x90);
    fw.put_variable(u"RandomSeed", KELVO_EFI_BOOT_SEED_GUID, 7, variable);
    void* earlier = fake::install_earlier_seed(fw, 16, earlier_bytes);
    std::vector<freed_block> frees;
    fw.intercept = [&](const fake::call& c) -> std::optional<EFI_STATUS> {
      if (c.service == "FreePool") {
        for (const fake::pool_block& b : fw.pool_blocks()) {
          char text[32];
          std::snprintf(text, sizeof text, "%p", b.address);
          if (c.detail == text) frees.push_back({b.address, memory(b.address, b.size)});
        }
      }
      return std::nullopt;
    };
    fw.clear_log();
    fw.fail_any_call(nth, EFI_DEVICE_ERROR);

    EXPECT_EQ(install_boot_seed(), f.status);
    ASSERT_GE(fw.calls().size(), nth);
    EXPECT_EQ(fw.calls()[nth - 1].service, f.service);
    EXPECT_EQ(fw.console_text(), f.console);
    EXPECT_EQ(fw.get_variable(u"RandomSeed", KELVO_EFI_BOOT_SEED_GUID).has_value(),
              f.variable_kept);

    auto* table = static_cast<boot_seed_table*>(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID));
    std::size_t stub_blocks = 0;
    if (f.seed.empty()) {
      EXPECT_EQ(table, earlier);
      EXPECT_EQ(memory(static_cast<std::uint8_t*>(earlier) + 4, 16), earlier_bytes);
    } else {
      ASSERT_NE(table, earlier);
      ++stub_blocks;
      bytes expected;
      for (const char* part : f.seed) {
        std::string p = part;
        if (p == "rng") expected = concat({expected, rng.handed_out});
        if (p == "variable") expected = concat({expected, variable});
        if (p == "earlier") expected = concat({expected, earlier_bytes});
      }
      EXPECT_EQ(memory(boot_seed_bytes(table), table->size), expected);
    }
    bool earlier_allocated = false;
    for (const fake::pool_block& b : fw.pool_blocks()) earlier_allocated |= b.address == earlier;
    // Once merged, the earlier seed lives only in the new table, even where its block could not
    // be freed (the freed blocks are checked below).
    if (!f.seed.empty() && earlier_allocated) {
      EXPECT_EQ(memory(static_cast<std::uint8_t*>(earlier) + 4, 16), bytes(16, 0));
    }
    EXPECT_EQ(earlier_allocated, !f.earlier_freed);
    EXPECT_EQ(fw.pool_blocks().size(), stub_blocks + (earlier_allocated ? 1 : 0));
    for (const freed_block& b : frees) {
      EXPECT_TRUE(
          std::all_of(b.contents.begin() + 4, b.contents.end(), [](auto x) { return x == 0; }));
    }
    fw.intercept = nullptr;
  }
}

TEST_F(seed_fixture, FillBufferUsesTheDefaultAlgorithm) {
  std::uint8_t buffer[10] = {};
  EXPECT_EQ(rng_fill_buffer(sizeof buffer, buffer), EFI_NOT_FOUND);
  fake::rng rng(fw);
  rng.raw_status = EFI_UNSUPPORTED;
  ASSERT_EQ(rng_fill_buffer(sizeof buffer, buffer), EFI_SUCCESS);
  ASSERT_EQ(rng.requests.size(), 1u);
  EXPECT_EQ(rng.requests[0].algorithm, "default");
  EXPECT_EQ(memory(buffer, sizeof buffer), rng.handed_out);
  rng.default_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(rng_fill_buffer(sizeof buffer, buffer), EFI_DEVICE_ERROR);
}

}  // namespace
