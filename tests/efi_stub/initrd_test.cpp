// The initial RAM disk: which source is used, what is measured, what the kernel is told, and
// that the pages and the table are kept or given back, whichever firmware call fails.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/entry.hpp"
#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/tpm_log.hpp"
#include "tests/efi_stub/fake/fake_event_log.hpp"
#include "tests/efi_stub/fake/fake_files.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_handover.hpp"
#include "tests/efi_stub/fake/fake_load_file2.hpp"
#include "tests/efi_stub/fake/fake_rng.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// These lines are compared with the complete console text in most tests, so an additional or
// missing message fails them too.
const std::string loaded_media =
    "EFI stub: Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\n";
const std::string measured = "EFI stub: Measured initrd data into PCR 9\n";
const std::string loaded_option = "EFI stub: Loaded initrd from command line option\n";

// Builds the line that ends the console output of a failed load. The status is printed in
// hexadecimal, for example 0x80000009 for EFI_OUT_OF_RESOURCES; with eight digits the text takes
// 52 bytes including the terminator, which fits the buffer.
std::string failed(EFI_STATUS status) {
  char text[64];
  std::snprintf(text, sizeof text, "EFI stub: ERROR: Failed to load initrd: 0x%x\n", status);
  return text;
}

// Byte i is seed + 7 * i modulo 256, so pattern(3, 3) is 3, 10, 17. Neighbouring bytes differ,
// which makes shifted or truncated data visible, and different seeds tell two sources apart.
bytes pattern(std::size_t n, std::uint8_t seed) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// The boot flow's limits: no soft limit, 512 MiB above the image's 4 MiB boundary.
constexpr std::uint32_t no_soft_limit = 0xFFFFFFFF;

// Each test gets its own firmware. The two expect_ helpers describe the permitted end states: data
// and table handed over together, or nothing left behind.
struct initrd_fixture : ::testing::Test {
  fake::firmware fw;
  std::uint32_t hard_limit = 0;

  void SetUp() override {
    // The stub keeps its options in globals, such as initrd_off, which would otherwise carry over
    // from one test to the next.
    reset_stub_globals();
    // The limit is inclusive, the address of the arena's last byte, so by default the whole arena
    // may be used.
    hard_limit = static_cast<std::uint32_t>(fw.arena_base() + fw.arena_size() - 1);
  }

  // What a kernel finds under the initial-RAM-disk GUID: the data the table points at.
  std::optional<bytes> kernel_view() const {
    // Follows the route a kernel takes, from the GUID to the table and from there to the data. No
    // table gives nullopt, which differs from a table that describes zero bytes.
    auto* table =
        static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
    if (table == nullptr) return std::nullopt;
    auto* data = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{table->base});
    return bytes(data, data + table->size);
  }
  // The table is EfiLoaderData pool of 8 bytes, the data lies in EfiLoaderData pages below the
  // hard limit, and nothing else of the stub's is left allocated.
  void expect_handed_over(const bytes& data, initrd_location_table* table_out) {
    auto* table =
        static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
    // The ASSERT checks leave this helper and not the test that called it. They guard the accesses
    // below, which would otherwise go through a null table or an empty list.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table_out, table);
    EXPECT_EQ(kernel_view(), data);
    auto blocks = fw.pool_blocks();
    // A single block means that the table is the only pool memory left, so buffers used for
    // measuring or for reading options must have been released.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, table);
    EXPECT_EQ(blocks[0].size, 8u);
    EXPECT_EQ(blocks[0].type, EfiLoaderData);
    auto runs = fw.page_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].address, table->base);
    // Rounded up to whole pages: 10000 bytes need (10000 + 4095) / 4096 = 3. This assumes that the
    // source announced the size it delivered.
    EXPECT_EQ(runs[0].pages, (data.size() + 4095) / 4096);
    EXPECT_EQ(runs[0].type, EfiLoaderData);
    // The address of the last byte is compared, hence the - 1, because the limit itself may still
    // be used.
    EXPECT_LE(runs[0].address + runs[0].pages * 4096 - 1, hard_limit);
  }
  void expect_nothing_left() {
    EXPECT_EQ(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_TRUE(fw.page_runs().empty());
  }
};

TEST_F(initrd_fixture, LoadFile2DataIsLoadedMeasuredAndDescribed) {
  bytes data = pattern(10000, 3);
  fake::load_file2 source(fw, data);
  fake::tcg2 tpm(fw);
  fw.clear_log();
  initrd_location_table* table = nullptr;

  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, &table),
            EFI_SUCCESS);

  expect_handed_over(data, table);
  EXPECT_EQ(fw.console_text(), loaded_media + measured);
  // The source is asked twice: once without a buffer to learn the size, then with a buffer of that
  // size. Both requests must carry a path that is already consumed down to its end node, and the
  // first one a size of 0.
  ASSERT_EQ(source.requests.size(), 2u);
  EXPECT_FALSE(source.requests[0].boot_policy);
  EXPECT_FALSE(source.requests[0].buffer);
  EXPECT_EQ(source.requests[0].size, 0u);
  EXPECT_TRUE(source.requests[0].path_is_end);
  EXPECT_TRUE(source.requests[1].buffer);
  EXPECT_EQ(source.requests[1].size, data.size());
  EXPECT_TRUE(source.requests[1].path_is_end);
  ASSERT_EQ(tpm.measurements.size(), 1u);
  EXPECT_EQ(tpm.measurements[0].data, data);
  // The measured bytes must be those at the address the kernel is given, not a temporary copy.
  EXPECT_EQ(tpm.measurements[0].address, table->base);
  // The tagged event of the initial RAM disk.
  EXPECT_EQ(tpm.measurements[0].event.size(), 39u);
  // The pages are claimed below the hard limit.
  bool claimed = false;
  for (const fake::call& c : fw.calls()) {
    if (c.service == "AllocatePages") {
      char expected[96];
      // The expected 3 is the page count for 10000 bytes, and the hard limit is passed to the
      // firmware as the maximum address.
      std::snprintf(expected, sizeof expected, "AllocateMaxAddress, EfiLoaderData, 3, 0x%x",
                    hard_limit);
      EXPECT_EQ(c.detail, expected);
      claimed = true;
    }
  }
  EXPECT_TRUE(claimed);
}

TEST_F(initrd_fixture, OptionsAreNotLookedAtWhenLoadFile2HasTheData) {
  bytes data = pattern(100, 1);
  fake::load_file2 source(fw, data);
  fake::volume own(fw, fw.device_handle());
  // A loadable file with different contents stands ready, so the data shows which source was used
  // and the volume shows that the other was not even opened.
  own.add_file(u"a.img", pattern(50, 9));
  fw.set_load_options(u"initrd=a.img");
  // The last argument may be null when the caller has no use for the table's address; the table is
  // installed all the same.
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  expect_handed_over(data, static_cast<initrd_location_table*>(
                               fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID)));
  EXPECT_TRUE(own.opened.empty());
  EXPECT_EQ(fw.count("Volume.OpenVolume"), 0u);
}

TEST_F(initrd_fixture, NoinitrdLoadsNothing) {
  fake::load_file2 source(fw, pattern(100, 1));
  fake::tcg2 tpm(fw);
  fw.set_load_options(u"initrd=a.img");
  // Set directly, as if the option had been read. Both sources are available, so the empty call
  // log proves that the switch is looked at before any firmware call.
  initrd_off = 1;
  fw.clear_log();
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_TRUE(tpm.measurements.empty());
  expect_nothing_left();
}

TEST_F(initrd_fixture, WithoutTpmTheDataIsDescribedButNotMeasured) {
  bytes data = pattern(5000, 2);
  fake::load_file2 source(fw, data);
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  expect_handed_over(data, static_cast<initrd_location_table*>(
                               fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID)));
  // Without a TPM the confirmation is simply absent, with no warning in its place.
  EXPECT_EQ(fw.console_text(), loaded_media);
}

TEST_F(initrd_fixture, FailedMeasurementOnlyLeavesOutTheConfirmation) {
  bytes data = pattern(64, 2);
  fake::load_file2 source(fw, data);
  fake::tcg2 tpm(fw);
  // A failed measurement yields a warning but does not withhold the data: the result is still
  // success and the table is installed.
  tpm.hash_status = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  expect_handed_over(data, static_cast<initrd_location_table*>(
                               fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID)));
  EXPECT_EQ(fw.console_text(),
            loaded_media + "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\n");
}

TEST_F(initrd_fixture, ProviderDeliveringLessThanItAnnouncedKeepsTheClaimedPages) {
  bytes data = pattern(9000, 2);
  fake::load_file2 source(fw, data);
  // 13000 bytes are announced, so 4 pages are claimed, although the 9000 delivered would fit in 3.
  // expect_handed_over() derives the page count from the data and therefore cannot be used here.
  source.announced_size = 13000;
  fake::tcg2 tpm(fw);
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  // The kernel is told of the bytes delivered, and only those are measured.
  EXPECT_EQ(kernel_view(), data);
  ASSERT_EQ(tpm.measurements.size(), 1u);
  EXPECT_EQ(tpm.measurements[0].length, data.size());
  ASSERT_EQ(fw.page_runs().size(), 1u);
  EXPECT_EQ(fw.page_runs()[0].pages, 4u);
}

// When the pages are released, their number must come from the announced size. Working it out from
// the 9000 bytes delivered would give back 3 of the 4 pages and leave one allocated.
TEST_F(initrd_fixture, ClaimedPagesGoBackWholeWhenTheTableCannotBeInstalled) {
  fake::load_file2 source(fw, pattern(9000, 2));
  source.announced_size = 13000;
  fw.fail_call("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_OUT_OF_RESOURCES);
  // The success line stands before the error, because loading was complete when the installation
  // failed.
  EXPECT_EQ(fw.console_text(), loaded_media + failed(EFI_OUT_OF_RESOURCES));
  expect_nothing_left();
}

TEST_F(initrd_fixture, EmptyLoadFile2DataIsNotMeasured) {
  fake::load_file2 source(fw, {});
  fake::tcg2 tpm(fw);
  // A firmware that grants an allocation of no pages.
  fw.intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "AllocatePages") return EFI_SUCCESS;
    return std::nullopt;
  };
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), loaded_media);
  EXPECT_TRUE(tpm.measurements.empty());
  auto* table =
      static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(table, nullptr);
  // A table is installed even for empty data, so a reader must expect a size of 0.
  EXPECT_EQ(table->size, 0u);
}

// A LoadFile2 source that exists but fails: the error, and no look at the options.
struct media_failure_case {
  const char* name;
  // Empty means that the fake gives its normal answer to the size query; a value replaces that
  // answer.
  std::optional<EFI_STATUS> size_query;
  EFI_STATUS load = EFI_SUCCESS;
  std::optional<EFI_STATUS> allocation;  // what AllocatePages answers instead
  EFI_STATUS status;
};

// Found by GoogleTest through argument-dependent lookup; failures then show the case by name and
// not as raw bytes.
void PrintTo(const media_failure_case& c, std::ostream* out) { *out << c.name; }

class media_failures : public initrd_fixture,
                       public ::testing::WithParamInterface<media_failure_case> {};

// Once a LoadFile2 source has been found, its failure is final. The option names a file that could
// be loaded, so falling back would show as an opened file and a successful result.
TEST_P(media_failures, ReportAndDoNotFallBack) {
  const media_failure_case& c = GetParam();
  fake::load_file2 source(fw, pattern(3000, 4));
  source.size_query_status = c.size_query;
  source.load_status = c.load;
  fake::volume own(fw, fw.device_handle());
  own.add_file(u"a.img", pattern(50, 9));
  fw.set_load_options(u"initrd=a.img");
  if (c.allocation) fw.fail_call("AllocatePages", 1, *c.allocation);

  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr), c.status);
  EXPECT_EQ(fw.console_text(), failed(c.status));
  EXPECT_TRUE(own.opened.empty());
  expect_nothing_left();
}

// A size query that succeeds is an error as well: without a buffer, the only useful answer is that
// the buffer is too small. Errors of the source are reported as EFI_LOAD_ERROR, whereas a failed
// page allocation keeps its own status.
INSTANTIATE_TEST_SUITE_P(
    Initrd, media_failures,
    ::testing::Values(media_failure_case{"SizeQuerySucceeds", EFI_SUCCESS, EFI_SUCCESS,
                                         std::nullopt, EFI_LOAD_ERROR},
                      media_failure_case{"SizeQueryFails", EFI_DEVICE_ERROR, EFI_SUCCESS,
                                         std::nullopt, EFI_LOAD_ERROR},
                      media_failure_case{"LoadFails", std::nullopt, EFI_DEVICE_ERROR, std::nullopt,
                                         EFI_LOAD_ERROR},
                      media_failure_case{"NoRoomBelowTheLimit", std::nullopt, EFI_SUCCESS,
                                         EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(initrd_fixture, HardLimitBelowAllFreeMemory) {
  fake::load_file2 source(fw, pattern(3000, 4));
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit,
                                  static_cast<std::uint32_t>(fw.arena_base() + 0x10000), nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console_text(), failed(EFI_OUT_OF_RESOURCES));
  expect_nothing_left();
}

// Where the media route gives up for the options: only EFI_NOT_FOUND of the device-path lookup,
// the protocol lookup or the page allocation.
struct fallback_case {
  const char* service;
  EFI_STATUS answer;
  bool falls_back;
};

// A plain test with a firmware of its own per case, because a call that fails once and the memory
// left by the successful cases must not reach the next one.
TEST(InitrdFallback, OnlyNotFoundLeadsToTheOptions) {
  const fallback_case cases[] = {
      {"LocateDevicePath", EFI_NOT_FOUND, true}, {"LocateDevicePath", EFI_DEVICE_ERROR, false},
      {"HandleProtocol", EFI_NOT_FOUND, true},   {"HandleProtocol", EFI_UNSUPPORTED, false},
      {"AllocatePages", EFI_NOT_FOUND, true},    {"AllocatePages", EFI_OUT_OF_RESOURCES, false},
  };
  for (const fallback_case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + failed(c.answer));
    fake::firmware fw;
    reset_stub_globals();
    // The file has 6000 bytes and the LoadFile2 data 3000, so the two sources cannot be mistaken
    // for each other.
    bytes file = pattern(6000, 5);
    fake::load_file2 source(fw, pattern(3000, 4));
    fake::volume own(fw, fw.device_handle());
    own.add_file(u"a.img", file);
    fw.set_load_options(u"initrd=a.img");
    // Only the first call of the service fails. In the AllocatePages case the option route can
    // therefore still claim its own pages with the second call.
    fw.fail_call(c.service, 1, c.answer);

    EFI_STATUS status =
        fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, 0xFFFFFFFF, nullptr);

    auto* table =
        static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
    if (c.falls_back) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(fw.console_text(), loaded_option);
      ASSERT_NE(table, nullptr);
      auto* at = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{table->base});
      EXPECT_EQ(bytes(at, at + table->size), file);
      // One run of pages: the media route must not leave an allocation behind when it gives way to
      // the options.
      EXPECT_EQ(fw.page_runs().size(), 1u);
    } else {
      EXPECT_EQ(status, c.answer);
      EXPECT_EQ(fw.console_text(), failed(c.answer));
      EXPECT_TRUE(own.opened.empty());
      EXPECT_EQ(table, nullptr);
      EXPECT_TRUE(fw.page_runs().empty());
      EXPECT_TRUE(fw.pool_blocks().empty());
    }
  }
}

TEST_F(initrd_fixture, LoadFile2OnAnotherVendorPathIsNoSource) {
  // LoadFile2 is present but under a different vendor GUID. The lookup has to go by the GUID and
  // not by the mere presence of the protocol. With no option given either, the boot goes on
  // without an initial RAM disk.
  fake::load_file2 other(fw, pattern(100, 1), KELVO_EFI_MEASURED_LOG_GUID);
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(other.requests.empty());
  expect_nothing_left();
}

TEST_F(initrd_fixture, OptionFilesAreLoadedAndNotMeasured) {
  fake::tcg2 tpm(fw);
  fake::volume own(fw, fw.device_handle());
  bytes a = pattern(1000, 1), b = pattern(5000, 2);
  own.add_file(u"a.img", a);
  own.add_file(u"b.img", b);
  fw.set_load_options(u"console=ttyAMA0 initrd=a.img initrd=b.img");
  initrd_location_table* table = nullptr;
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, &table),
            EFI_SUCCESS);
  // The files are joined in command line order without padding in between: 1000 + 5000 = 6000
  // bytes, which take 2 pages.
  bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  expect_handed_over(both, table);
  EXPECT_EQ(fw.console_text(), loaded_option);
  // A TPM is present, so the empty list shows that files named by options are left unmeasured,
  // unlike LoadFile2 data.
  EXPECT_TRUE(tpm.measurements.empty());
}

TEST_F(initrd_fixture, NoSourceAtAll) {
  // Having no initial RAM disk is a normal boot: success, no message and no table. The first case
  // names an existing file but passes no loaded image, and the last names a file that exists and
  // is empty.
  struct {
    const char* name;
    std::u16string options;
    bool loaded_image;
  } cases[] = {
      {"NoLoadedImage", u"initrd=a.img", false},
      {"NoOption", u"console=ttyAMA0", true},
      {"OnlyEmptyFiles", u"initrd=empty.img", true},
  };
  fake::volume own(fw, fw.device_handle());
  own.add_file(u"a.img", pattern(10, 1));
  own.add_file(u"empty.img", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw.clear_console();
    fw.set_load_options(c.options);
    EXPECT_EQ(fetch_initial_ramdisk(c.loaded_image ? fw.loaded_image() : nullptr, no_soft_limit,
                                    hard_limit, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), "");
    expect_nothing_left();
  }
}

TEST_F(initrd_fixture, MissingOptionFileIsAnError) {
  fake::volume own(fw, fw.device_handle());
  fw.set_load_options(u"initrd=missing.img");
  EXPECT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, hard_limit, nullptr),
            EFI_NOT_FOUND);
  // Two lines are expected, one from opening the file and then the general one with the status.
  // Unlike an absent option, a named file that is missing stops the load.
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Failed to open file: missing.img\n" + failed(EFI_NOT_FOUND));
  expect_nothing_left();
}

TEST_F(initrd_fixture, OptionFilesGoBelowTheSoftLimitWhenThereIsRoom) {
  fake::volume own(fw, fw.device_handle());
  own.add_file(u"a.img", pattern(1000, 1));
  fw.set_load_options(u"initrd=a.img");
  // The address of the last byte in the lower half of the arena. The hard limit would allow the
  // upper half too, so the position shows which limit was applied first.
  auto soft = static_cast<std::uint32_t>(fw.arena_base() + fw.arena_size() / 2 - 1);
  ASSERT_EQ(fetch_initial_ramdisk(fw.loaded_image(), soft, hard_limit, nullptr), EFI_SUCCESS);
  auto* table =
      static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(table, nullptr);
  // 1000 bytes occupy one page, and base + 4095 is that page's last byte.
  EXPECT_LE(table->base + 4095u, soft);
}

// Each firmware call of the LoadFile2 route fails in turn: the data and the table are either
// handed over together or both given back.
TEST(InitrdFaults, EveryFailureOfTheMediaRoute) {
  bytes data = pattern(9000, 6);
  // First an undisturbed run records the order of calls. Its firmware is destroyed at the end of
  // the block, before the runs with failures start.
  std::vector<std::string> baseline;
  {
    fake::firmware fw;
    reset_stub_globals();
    fake::load_file2 source(fw, data);
    fake::tcg2 tpm(fw);
    fw.clear_log();
    ASSERT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, 0xFFFFFFFF, nullptr),
              EFI_SUCCESS);
    baseline = fw.names();
  }
  const std::vector<std::string> expected_calls = {"LocateDevicePath",
                                                   "HandleProtocol",
                                                   "LoadFile2.LoadFile",
                                                   "AllocatePages",
                                                   "LoadFile2.LoadFile",
                                                   "OutputString",
                                                   "OutputString",
                                                   "LocateProtocol",
                                                   "AllocatePool",
                                                   "Tcg2.HashLogExtendEvent",
                                                   "FreePool",
                                                   "OutputString",
                                                   "OutputString",
                                                   "AllocatePool",
                                                   "InstallConfigurationTable"};
  // The order is pinned because the sorting of failures below depends on it: the first
  // AllocatePool is the measurement's event buffer, the second the table. If the route gains or
  // loses a call, this fails before the loop can misjudge a case.
  ASSERT_EQ(baseline, expected_calls);

  std::map<std::string, unsigned> seen;
  for (unsigned nth = 1; nth <= baseline.size(); ++nth) {
    const std::string& service = baseline[nth - 1];
    // Counts how often the service has appeared up to this call, which tells the two AllocatePool
    // calls apart.
    unsigned occurrence = ++seen[service];
    SCOPED_TRACE("call " + std::to_string(nth) + " " + service + " #" + std::to_string(occurrence));
    fake::firmware fw;
    reset_stub_globals();
    fake::load_file2 source(fw, data);
    fake::tcg2 tpm(fw);
    fw.clear_log();
    // Counts calls of any service, starting from the log cleared just before, so nth matches the
    // position in the baseline.
    fw.fail_any_call(nth, EFI_DEVICE_ERROR);

    EFI_STATUS status =
        fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, 0xFFFFFFFF, nullptr);

    // What this failure must lead to.
    EFI_STATUS expected = EFI_SUCCESS;
    bool measured_ok = true;
    std::size_t leaked_event = 0;
    if (service == "LocateDevicePath" || service == "HandleProtocol" ||
        service == "AllocatePages" || (service == "AllocatePool" && occurrence == 2) ||
        service == "InstallConfigurationTable") {
      expected = EFI_DEVICE_ERROR;
    } else if (service == "LoadFile2.LoadFile") {
      expected = EFI_LOAD_ERROR;
    } else if (service == "LocateProtocol" || service == "AllocatePool" ||
               service == "Tcg2.HashLogExtendEvent") {
      measured_ok = false;
    } else if (service == "FreePool") {
      leaked_event = 1;  // the measurement's event buffer that the firmware would not take back
    }
    EXPECT_EQ(status, expected);
    auto* table =
        static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
    if (expected == EFI_SUCCESS) {
      ASSERT_NE(table, nullptr);
      auto* bytes_at = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{table->base});
      EXPECT_EQ(bytes(bytes_at, bytes_at + table->size), data);
      EXPECT_EQ(fw.page_runs().size(), 1u);
      EXPECT_EQ(fw.pool_blocks().size(), 1u + leaked_event);
      // When a console write is the call that fails, part of the text may be missing, so the
      // confirmation line is not judged in those runs.
      if (service != "OutputString") {
        EXPECT_EQ(fw.console_text().find(measured) != std::string::npos, measured_ok);
      }
    } else {
      EXPECT_EQ(table, nullptr);
      EXPECT_TRUE(fw.page_runs().empty());
      EXPECT_TRUE(fw.pool_blocks().empty());
      std::string console = fw.console_text();
      // Guards the subtraction in the next line, which would wrap around on a shorter console
      // text. Only the end is compared, because the success line may stand before the error.
      ASSERT_GE(console.size(), failed(expected).size());
      EXPECT_EQ(console.substr(console.size() - failed(expected).size()), failed(expected));
    }
  }
}

// Each firmware call of the option route fails in turn: a failure is reported with its status
// and leaves nothing behind; whatever still succeeds hands over the whole file.
TEST(InitrdFaults, EveryFailureOfTheOptionRoute) {
  bytes file = pattern(7000, 8);
  // The volume needs a firmware when it is constructed, so it is created in place inside the
  // optional. Callers declare the optional after the firmware, and it is therefore destroyed
  // first.
  auto setup = [&](fake::firmware& fw, std::optional<fake::volume>& own) {
    reset_stub_globals();
    own.emplace(fw, fw.device_handle());
    own->add_file(u"a.img", file);
    fw.set_load_options(u"initrd=a.img");
    fw.clear_log();
  };
  std::size_t calls = 0;
  {
    fake::firmware fw;
    std::optional<fake::volume> own;
    setup(fw, own);
    ASSERT_EQ(fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, 0xFFFFFFFF, nullptr),
              EFI_SUCCESS);
    // The number of calls in a run without failures sets the range for the loop, so new calls in
    // the route are covered without a change here.
    calls = fw.calls().size();
  }
  for (unsigned nth = 1; nth <= calls; ++nth) {
    fake::firmware fw;
    std::optional<fake::volume> own;
    setup(fw, own);
    fw.fail_any_call(nth, EFI_DEVICE_ERROR);
    EFI_STATUS status =
        fetch_initial_ramdisk(fw.loaded_image(), no_soft_limit, 0xFFFFFFFF, nullptr);
    // Up to the failing call the run is the same as the undisturbed one, so entry nth - 1 of the
    // log names the service that was made to fail.
    const std::string& service = fw.calls()[nth - 1].service;
    SCOPED_TRACE("call " + std::to_string(nth) + " " + service);
    // A Close that the firmware refuses keeps its handle; every other handle is closed.
    EXPECT_EQ(own->open_handles, service == "File.Close" ? 1u : 0u);
    auto* table =
        static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
    // Some failures may end in success without an initial RAM disk. That is accepted, provided no
    // table, pages or pool remain; when a table exists, it must describe the complete file.
    if (status == EFI_SUCCESS && table != nullptr) {
      auto* at = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{table->base});
      EXPECT_EQ(bytes(at, at + table->size), file);
      EXPECT_EQ(fw.page_runs().size(), 1u);
      EXPECT_EQ(fw.pool_blocks().size(), 1u);
    } else {
      EXPECT_EQ(table, nullptr);
      EXPECT_TRUE(fw.page_runs().empty());
      EXPECT_TRUE(fw.pool_blocks().empty());
      if (status != EFI_SUCCESS) {
        std::string console = fw.console_text();
        ASSERT_GE(console.size(), failed(status).size());
        EXPECT_EQ(console.substr(console.size() - failed(status).size()), failed(status));
      }
    }
  }
}

// A whole boot on a firmware with all three sources: what a kernel finds after the hand-over.
TEST(InitrdBoot, KernelFindsInitrdSeedAndLogAfterTheHandOver) {
  // Large enough that the initial RAM disk's hard limit lies inside the arena.
  fake::firmware fw({.arena_bytes = 640u << 20});
  reset_stub_globals();
  bytes data = pattern(20000, 7);
  fake::load_file2 source(fw, data);
  fake::rng rng(fw);
  fake::tcg2 tpm(fw);
  // A small event log is placed in firmware memory: a header that announces SHA-256 with 32-byte
  // digests, followed by one event.
  fake::placed_log log =
      fake::place_log(fw, {fake::spec_id_event({{fake::alg_sha256, 32}}),
                           fake::tcg_pcr_event2(0, 8, {{fake::alg_sha256, bytes(32, 1)}}, {})});
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  fw.set_load_options(u"console=ttyAMA0");
  fake::handover_catcher catcher;
  EFI_STATUS status = EFI_SUCCESS;
  // On success image_entry does not return, since the hand-over leads into the catcher, which
  // jumps back here with a non-zero value. A normal return means that the stub gave up, and its
  // status is then shown by the check below.
  if (setjmp(catcher.jump) == 0) status = image_entry(fw.image_handle(), fw.table());
  ASSERT_TRUE(catcher.called) << std::hex << status << "\n" << fw.console_text();

  auto* initrd =
      static_cast<initrd_location_table*>(fw.configuration_table(KELVO_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(initrd, nullptr);
  auto* at = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{initrd->base});
  EXPECT_EQ(bytes(at, at + initrd->size), data);
  // 512 MiB above the 4 MiB boundary at or below the kernel, and as high as the firmware gives.
  std::uint32_t limit = (catcher.kernel_destination & ~0x3FFFFFu) + 0x20000000u;
  EXPECT_LE(initrd->base + 5u * 4096 - 1, limit);
  // 20000 bytes take 5 pages, whose last byte must lie within the final 4096 bytes up to the
  // limit. Together with the check above this pins the allocation to the highest page run
  // available.
  EXPECT_GT(initrd->base + 5u * 4096 - 1, limit - 4096);

  auto* seed = static_cast<boot_seed_table*>(fw.configuration_table(KELVO_EFI_BOOT_SEED_GUID));
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->size, 32u);
  // The seed must be exactly the bytes the random number generator gave out, not zeros or
  // leftovers in the table.
  EXPECT_EQ(bytes(boot_seed_bytes(seed), boot_seed_bytes(seed) + 32), rng.handed_out);

  auto* kept =
      static_cast<const std::uint8_t*>(fw.configuration_table(KELVO_EFI_MEASURED_LOG_GUID));
  ASSERT_NE(kept, nullptr);
  std::uint32_t log_size = 0;
  // The size is the first field of the kept log. It is copied out bytewise because the table is
  // viewed as plain bytes here.
  std::memcpy(&log_size, kept, 4);
  EXPECT_EQ(log_size, log.image.size());
  EXPECT_EQ(kept[8], 2);

  // The log is kept before the initial RAM disk is measured, and the seed comes last.
  std::vector<std::string> order;
  for (const fake::call& c : fw.calls()) {
    if (c.service == "Tcg2.GetEventLog" || c.service == "LoadFile2.LoadFile" ||
        c.service == "Tcg2.HashLogExtendEvent" || c.service == "Rng.GetRNG")
      if (order.empty() || order.back() != c.service) order.push_back(c.service);
  }
  // (The load options are measured first of all.)
  EXPECT_EQ(order, (std::vector<std::string>{"Tcg2.HashLogExtendEvent", "Tcg2.GetEventLog",
                                             "LoadFile2.LoadFile", "Tcg2.HashLogExtendEvent",
                                             "Rng.GetRNG"}));
  ASSERT_EQ(tpm.measurements.size(), 2u);
  // Entry 0 is the measurement of the load options, so the initial RAM disk is entry 1.
  EXPECT_EQ(tpm.measurements[1].data, data);

  // What the kernel is handed survives the exit: in the final memory map it is the kernel's.
  for (const fake::page_run& run : fw.page_runs()) {
    if (run.address == initrd->base) EXPECT_EQ(run.type, EfiLoaderData);
  }
  // The three tables must still be allocated after the hand-over, since the kernel reaches them by
  // address through the configuration table.
  for (const void* table : {static_cast<const void*>(initrd), static_cast<const void*>(seed),
                            static_cast<const void*>(kept)}) {
    bool found = false;
    for (const fake::pool_block& b : fw.pool_blocks()) found |= b.address == table;
    EXPECT_TRUE(found);
  }
}

}  // namespace
