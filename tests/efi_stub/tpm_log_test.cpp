// The TPM event log handed to the kernel: which log is taken from which protocol, how much of it
// is copied, how much of the final-events table is counted, and what every failure leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/tagged_events.hpp"
#include "efi_stub/tpm_log.hpp"
#include "efi_stub/uefi/cc_measurement.hpp"
#include "tests/efi_stub/fake/fake_event_log.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using fake::bytes;

// Places a made-up event log in fake firmware, lets a fake TPM or confidential-computing protocol
// serve its address, calls keep_measured_log and reads the installed configuration table back as
// raw bytes. Expected sizes follow from the entries placed. installed_log decodes the table and
// expect_table compares it with the placed log; the parameterised suites derive from the same
// fixture and vary one input at a time. A protocol has to be served before keep_measured_log runs,
// and clear_log, where used, stands between set-up and that call so that the recorded calls are
// the stub's own.
const std::string no_memory = "EFI stub: ERROR: Unable to allocate memory for event log\n";

bytes filled(std::size_t n, std::uint8_t value) { return bytes(n, value); }
// Leaves the terminating NUL out, so text("first") adds 5 bytes to an event.
bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

// The digest length has to match the algorithm, 20 bytes here and 32 for SHA-256, because entries
// are sized from the lengths that the Spec ID event lists.
fake::digest sha1(std::uint8_t v) { return {fake::alg_sha1, filled(20, v)}; }
fake::digest sha256(std::uint8_t v) { return {fake::alg_sha256, filled(32, v)}; }

// The table as a kernel reads it: the header fields at their offsets, then the log.
struct kernel_view {
  std::uint32_t log_size;
  std::uint32_t final_events_size;
  std::uint8_t log_format;
  bytes log;
  // Expected to be three zero bytes: the log starts at offset 9, while the block is allocated as
  // 12 bytes plus the log. A 32-byte log gives a block of 44 bytes, with the log at 9 to 40 and
  // the tail at 41 to 43.
  bytes tail;  // what follows the log inside the pool block
  EFI_MEMORY_TYPE type;
  std::size_t block_size;
};

// Gives nullopt when no table is installed under the GUID. The fields are copied out by offset and
// not through a struct of the stub, so a change of the stub's layout shows up here.
std::optional<kernel_view> installed_log(const fake::firmware& fw) {
  auto* table =
      static_cast<const std::uint8_t*>(fw.configuration_table(KELVO_EFI_MEASURED_LOG_GUID));
  if (table == nullptr) return std::nullopt;
  // Zeroes type and block_size, which stay zero if no pool block starts at the table's address;
  // expect_table then fails on both.
  kernel_view v{};
  std::memcpy(&v.log_size, table + 0, 4);
  std::memcpy(&v.final_events_size, table + 4, 4);
  v.log_format = table[8];
  v.log.assign(table + 9, table + 9 + v.log_size);
  for (const fake::pool_block& b : fw.pool_blocks()) {
    if (b.address == table) {
      v.type = b.type;
      v.block_size = b.size;
      v.tail.assign(table + 9 + v.log_size, table + b.size);
    }
  }
  return v;
}

// The names of the recorded calls in order, without console output, so that a printed message does
// not disturb a comparison of the call sequence.
std::vector<std::string> services(const fake::firmware& fw) {
  std::vector<std::string> out;
  for (const fake::call& c : fw.calls()) {
    if (c.service != "OutputString") out.push_back(c.service);
  }
  return out;
}

struct tpm_log_fixture : ::testing::Test {
  fake::firmware fw;
  // Runs after fw is constructed, which is fine because the reset leaves system_table alone.
  void SetUp() override { reset_stub_globals(); }

  // A crypto-agile log that a TPM 2.0 firmware with the SHA-256 bank alone keeps.
  std::vector<bytes> sha256_log() const {
    // The Spec ID event comes first because it lists the digest sizes by which the later entries,
    // and the final events too, are measured.
    return {fake::spec_id_event({{fake::alg_sha256, 32}}),
            fake::tcg_pcr_event2(0, 8, {sha256(0x11)}, text("first")),
            fake::tcg_pcr_event2(7, 0x80000001, {sha256(0x22)}, text("second event"))};
  }
  // Checks the installed table against the log and the sizes expected.
  void expect_table(const fake::placed_log& log, std::uint8_t format, std::size_t log_size,
                    std::uint32_t final_size) {
    // A failed ASSERT leaves only this helper, not the calling test, so checks that follow a call
    // to it still run.
    auto v = installed_log(fw);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->log_format, format);
    EXPECT_EQ(v->log_size, log_size);
    EXPECT_EQ(v->final_events_size, final_size);
    // Compares with a prefix of the image, since log_size is smaller than the image when the last
    // entry is left out.
    EXPECT_EQ(v->log, bytes(log.image.begin(), log.image.begin() + log_size));
    EXPECT_EQ(v->type, EfiACPIReclaimMemory);
    EXPECT_EQ(v->block_size, log_size + 12);
    EXPECT_EQ(v->tail, bytes(3, 0));
    // The table itself is the one block allowed to remain; a second one would be a leak.
    EXPECT_EQ(fw.pool_blocks().size(), 1u);
  }
  void expect_nothing_installed() {
    EXPECT_EQ(fw.configuration_table(KELVO_EFI_MEASURED_LOG_GUID), nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
};

TEST_F(tpm_log_fixture, CryptoAgileLogWithOneFinalEvent) {
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  bytes final_event = fake::tcg_pcr_event2(9, 6, {sha256(0x33)}, text("final"));
  fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, 1, {final_event});
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  // Drops the calls made during set-up, so that calls()[1] below is the stub's second call.
  fw.clear_log();

  keep_measured_log();

  // The final event counts with its full encoded size: 4 bytes each for PCR, type and digest
  // count, 2 for the algorithm, 32 of digest, 4 for the data size and 5 of text make 55.
  expect_table(log, 2, log.image.size(), static_cast<std::uint32_t>(final_event.size()));
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(services(fw), (std::vector<std::string>{"LocateProtocol", "Tcg2.GetEventLog",
                                                    "AllocatePool", "InstallConfigurationTable"}));
  EXPECT_EQ(fw.calls()[1].detail, "2");
}

TEST_F(tpm_log_fixture, Tcg12LogWhenTheCryptoAgileOneIsRefused) {
  fake::tcg2 tpm(fw);
  std::vector<bytes> entries = {fake::tcg_pcr_event(0, 8, filled(20, 1), text("one")),
                                fake::tcg_pcr_event(4, 5, filled(20, 2), text("the last one"))};
  fake::placed_log log = fake::place_log(fw, entries);
  // A final-events table is not looked at for the SHA-1 log.
  fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, 1,
                             {fake::tcg_pcr_event2(9, 6, {sha256(3)}, {})});
  // Only format 1 has an answer, so the request for format 2 is refused and the stub has to ask
  // again.
  fake::serve_event_logs(tpm, {{1, {EFI_SUCCESS, log.location, log.last_entry()}}});
  fw.clear_log();

  keep_measured_log();

  // A SHA-1 entry is a 32-byte header and its data. The first takes 32 + 3 = 35 bytes, the last 32
  // + 12 = 44, so the log has 79.
  expect_table(log, 1, (log.last_entry() - log.location) + 32 + 12, 0);
  std::vector<std::string> formats;
  for (const fake::call& c : fw.calls()) {
    if (c.service == "Tcg2.GetEventLog") formats.push_back(c.detail);
  }
  EXPECT_EQ(formats, (std::vector<std::string>{"2", "1"}));
}

TEST_F(tpm_log_fixture, CryptoAgileLogAtLocationZeroFallsBackToTcg12) {
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, {fake::tcg_pcr_event(0, 8, filled(20, 1), {})});
  // Success with location 0 means that there is no log, so the status alone must not end the
  // search. The format-1 log is a single entry without data, hence 32 bytes.
  fake::serve_event_logs(
      tpm, {{2, {EFI_SUCCESS, 0, 0}}, {1, {EFI_SUCCESS, log.location, log.last_entry()}}});
  keep_measured_log();
  expect_table(log, 1, 32, 0);
}

TEST_F(tpm_log_fixture, TruncatedLogIsCopiedLikeAnyOther) {
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  // The trailing 1 sets the truncated flag, which changes neither the size nor the format of the
  // copy.
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry(), 1}}});
  keep_measured_log();
  expect_table(log, 2, log.image.size(), 0);
}

TEST_F(tpm_log_fixture, LocationWithoutLastEntryGivesAnEmptyTable) {
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, {});
  // With no Spec ID event there is nothing to size final events by.
  fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, 1,
                             {fake::tcg_pcr_event2(9, 6, {sha256(3)}, {})});
  // The location is not zero, so a log exists, but a last entry of 0 means that it holds no event.
  // The table is still installed, as 12 bytes with log size 0.
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, 0}}});
  keep_measured_log();
  expect_table(log, 2, 0, 0);
}

TEST_F(tpm_log_fixture, ConfidentialComputingLogAndItsFinalEvents) {
  fake::cc_measurement cc(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  bytes cc_event = fake::tcg_pcr_event2(3, 6, {sha256(0x44)}, text("cc"));
  // The same event twice: each has 50 bytes of fixed fields and digest and 2 of text, so 104 bytes
  // count.
  fake::install_final_events(fw, EFI_CC_FINAL_EVENTS_TABLE_GUID, 2, {cc_event, cc_event});
  // The TPM's table belongs to a TPM that is not there.
  fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, 1,
                             {fake::tcg_pcr_event2(9, 6, {sha256(3)}, {})});
  fake::serve_event_logs(cc, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  fw.clear_log();

  keep_measured_log();

  expect_table(log, 2, log.image.size(), static_cast<std::uint32_t>(2 * cc_event.size()));
  // The first LocateProtocol looks for a TPM and fails, the second finds the
  // confidential-computing protocol. Format 2 is served at once, so there is a single
  // Cc.GetEventLog.
  EXPECT_EQ(services(fw),
            (std::vector<std::string>{"LocateProtocol", "LocateProtocol", "Cc.GetEventLog",
                                      "AllocatePool", "InstallConfigurationTable"}));
  EXPECT_EQ(fw.calls()[1].detail, "CcMeasurement");
}

TEST_F(tpm_log_fixture, TpmWinsOverConfidentialComputing) {
  fake::tcg2 tpm(fw);
  fake::cc_measurement cc(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  // No log is placed at this address; the answer only has to differ from the TPM's, and the count
  // below shows that it is not asked for.
  fake::serve_event_logs(cc, {{2, {EFI_SUCCESS, 0x1000, 0x1000}}});
  keep_measured_log();
  expect_table(log, 2, log.image.size(), 0);
  EXPECT_EQ(fw.count("Cc.GetEventLog"), 0u);
}

// Firmware answers that install nothing and print nothing.
struct silent_case {
  const char* name;
  bool tpm;
  std::map<UINT32, fake::event_log_answer> tpm_answers;
  bool cc;
  std::map<UINT32, fake::event_log_answer> cc_answers;
};

// Each case gets its own fixture object, and with it a new firmware and freshly reset globals.
class silent_failures : public tpm_log_fixture,
                        public ::testing::WithParamInterface<silent_case> {};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const silent_case& c, std::ostream* out) { *out << c.name; }

TEST_P(silent_failures, InstallNothing) {
  const silent_case& c = GetParam();
  std::optional<fake::tcg2> tpm;
  std::optional<fake::cc_measurement> cc;
  // emplace returns the new protocol object, which stays in the optional until the test ends and
  // so outlives keep_measured_log. A format missing from the answers is refused.
  if (c.tpm) fake::serve_event_logs(tpm.emplace(fw), c.tpm_answers);
  if (c.cc) fake::serve_event_logs(cc.emplace(fw), c.cc_answers);
  keep_measured_log();
  expect_nothing_installed();
  EXPECT_EQ(fw.console_text(), "");
  // Whether there is a log is settled before memory is asked for, so these cases have nothing to
  // free.
  EXPECT_EQ(fw.count("AllocatePool"), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TpmLog, silent_failures,
    ::testing::Values(
        silent_case{"NoProtocol", false, {}, false, {}},
        silent_case{"TpmRefusesBothFormats", true, {}, false, {}},
        silent_case{"TpmLogsAtLocationZero", true,
                    {{2, {EFI_SUCCESS, 0, 0}}, {1, {EFI_SUCCESS, 0, 0}}}, false, {}},
        silent_case{"TpmFailsFormat1AfterLocationZero", true,
                    {{2, {EFI_SUCCESS, 0, 0}}, {1, {EFI_DEVICE_ERROR}}}, false, {}},
        silent_case{"ConfidentialComputingRefuses", false, {}, true, {{2, {EFI_DEVICE_ERROR}}}},
        silent_case{"ConfidentialComputingLocationZero", false, {}, true,
                    {{2, {EFI_SUCCESS, 0, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(tpm_log_fixture, OutputsAreSharedBetweenTheTwoFormats) {
  // The format-2 call leaves a location that the format-1 call, which writes nothing but
  // succeeds, does not replace: that location is then copied as a SHA-1 log.
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, {fake::tcg_pcr_event(0, 8, filled(20, 1), {})});
  tpm.get_event_log = [&](UINT32 format, EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last,
                          BOOLEAN*) -> EFI_STATUS {
    // Writes both outputs and still reports an error, so what the stub holds after the refusal is
    // this log's address.
    if (format == 2) {
      *location = log.location;
      *last = log.last_entry();
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  };
  keep_measured_log();
  // The last entry is also the first, so the size is a distance of 0 plus the entry's own 32
  // bytes.
  expect_table(log, 1, 32, 0);
}

// The last entry of a crypto-agile log, and whether it can be sized.
struct last_entry_case {
  const char* name;
  // The banks that the Spec ID event lists. An entry can be sized only if it has as many digests
  // as there are banks and each digest's algorithm is listed; their order does not matter.
  std::vector<fake::algorithm> algorithms;
  // All 16 bytes count, the NUL included: "Spec ID Event03!" fills them without a NUL and is not
  // accepted.
  std::string signature;
  bytes last;
  // False also for an entry whose type and data size are both zero. Empty data alone does no harm:
  // with a non-zero type the entry is copied.
  bool sized;
};

void PrintTo(const last_entry_case& c, std::ostream* out) { *out << c.name; }

class last_entry_sizes : public tpm_log_fixture,
                         public ::testing::WithParamInterface<last_entry_case> {};

TEST_P(last_entry_sizes, DecideWhetherTheLastEntryIsCopied) {
  const last_entry_case& c = GetParam();
  fake::tcg2 tpm(fw);
  std::vector<fake::digest> digests;
  // Gives the middle event one digest per listed bank, so that it is well formed in every case and
  // only the last entry or the signature decides the result.
  for (const fake::algorithm& a : c.algorithms) digests.push_back({a.id, filled(a.digest_size, 7)});
  fake::placed_log log =
      fake::place_log(fw, {fake::spec_id_event(c.algorithms, c.signature),
                           fake::tcg_pcr_event2(0, 8, digests, text("an event")), c.last});
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  keep_measured_log();
  // The distance to the last entry covers everything before it. An entry that cannot be sized is
  // dropped from the end, while the earlier ones are still copied and the table is installed.
  std::size_t without_last = log.last_entry() - log.location;
  expect_table(log, 2, c.sized ? log.image.size() : without_last, 0);
}

// The length 16 takes in the NUL after the 15 characters.
const std::string spec_id = std::string("Spec ID Event03", 16);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TpmLog, last_entry_sizes,
    ::testing::Values(
        last_entry_case{"Sha256", {{fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 8, {sha256(1)}, text("x")), true},
        last_entry_case{"TwoBanksInAnotherOrder",
                        {{fake::alg_sha1, 20}, {fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 8, {sha256(1), sha1(2)}, text("xy")), true},
        last_entry_case{"FourBanksAsUnderQemu",
                        {{fake::alg_sha1, 20}, {fake::alg_sha256, 32}, {fake::alg_sha384, 48},
                         {fake::alg_sha512, 64}},
                        spec_id,
                        fake::tcg_pcr_event2(1, 8,
                                             {sha1(1), sha256(2),
                                              {fake::alg_sha384, filled(48, 3)},
                                              {fake::alg_sha512, filled(64, 4)}},
                                             text("q")),
                        true},
        last_entry_case{"EmptyDataWithAType", {{fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 8, {sha256(1)}, {}), true},
        last_entry_case{"UnlistedAlgorithm", {{fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 8, {sha1(1)}, text("x")), false},
        last_entry_case{"FewerDigestsThanBanks",
                        {{fake::alg_sha1, 20}, {fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 8, {sha256(1)}, text("x")), false},
        last_entry_case{"OtherSignature", {{fake::alg_sha256, 32}},
                        std::string("Spec ID Event02", 16),
                        fake::tcg_pcr_event2(1, 8, {sha256(1)}, text("x")), false},
        last_entry_case{"SignatureWithoutItsNul", {{fake::alg_sha256, 32}},
                        std::string("Spec ID Event03!", 16),
                        fake::tcg_pcr_event2(1, 8, {sha256(1)}, text("x")), false},
        last_entry_case{"TypeAndSizeZero", {{fake::alg_sha256, 32}}, spec_id,
                        fake::tcg_pcr_event2(1, 0, {sha256(1)}, {}), false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TpmLogSpecId, FirstEventMustBeASpecIdEvent) {
  // The right signature on an event that is not the PCR 0 / EV_NO_ACTION / zero-digest event
  // it must be, or that lists no algorithm: the last entry cannot be sized.
  const struct {
    const char* name;
    // Offsets into the first event: PCR index at 0, type at 4, the 20-byte digest at 8 to 27, data
    // size at 28 and data from 32. The digest row changes the last digest byte, 27, so a check
    // that stops early would miss it; 56 is the algorithm count, 24 bytes into the data.
    std::size_t offset;
    std::uint8_t value;
  } spoils[] = {
      {"PcrIndex", 0, 1}, {"EventType", 4, 4}, {"Digest", 8 + 19, 1}, {"NoAlgorithms", 56, 0}};
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(spoil.name);
    // A new firmware for each row, since the table installed by the previous row would otherwise
    // still be found.
    fake::firmware fw;
    reset_stub_globals();
    fake::tcg2 tpm(fw);
    bytes first = fake::spec_id_event({{fake::alg_sha256, 32}});
    // One byte is enough because the fields are little-endian with small values: the type goes
    // from 3 to 4, the algorithm count from 1 to 0.
    first[spoil.offset] = spoil.value;
    // With no algorithm listed, an entry without digests would match the count.
    bytes last = spoil.offset == 56 ? fake::tcg_pcr_event2(1, 8, {}, text("x"))
                                    : fake::tcg_pcr_event2(1, 8, {sha256(1)}, text("x"));
    fake::placed_log log = fake::place_log(fw, {first, last});
    fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
    keep_measured_log();
    auto v = installed_log(fw);
    ASSERT_TRUE(v.has_value());
    // Only the first event remains; losing the last entry does not stop the installation.
    EXPECT_EQ(v->log_size, log.last_entry() - log.location);
  }
}

// The final-events table: how many of its bytes count.
struct final_events_case {
  const char* name;
  // Only the low 32 bits count, taken as a signed number: 0x100000001 gives 1 event, while
  // 0x80000000 is negative and gives none.
  UINT64 number_of_events;
  std::vector<bytes> events;
  std::size_t counted;  // how many of the events count
};

void PrintTo(const final_events_case& c, std::ostream* out) { *out << c.name; }

class final_events_sizes : public tpm_log_fixture,
                           public ::testing::WithParamInterface<final_events_case> {};

// The log comes from sha256_log, whose Spec ID event lists SHA-256 alone; the final events are
// measured against that list.
TEST_P(final_events_sizes, CountTheSizableEvents) {
  const final_events_case& c = GetParam();
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, c.number_of_events, c.events);
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  keep_measured_log();
  std::uint32_t expected = 0;
  // Sums encoded sizes, not event numbers: for TwoEvents, final_a has 51 bytes and final_b 58, so
  // 109 are expected.
  for (std::size_t i = 0; i < c.counted; ++i) expected += c.events[i].size();
  expect_table(log, 2, log.image.size(), expected);
}

const bytes final_a = fake::tcg_pcr_event2(9, 6, {sha256(0xA)}, text("a"));
const bytes final_b = fake::tcg_pcr_event2(9, 6, {sha256(0xB)}, text("bbbbbbbb"));
// Its SHA-1 digest is not listed by the log's Spec ID event, so its length is unknown and the
// start of whatever follows cannot be found. With final_a, final_bad and final_b, only final_a's
// 51 bytes count.
const bytes final_bad = fake::tcg_pcr_event2(9, 6, {sha1(0xC)}, text("c"));

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TpmLog, final_events_sizes,
    ::testing::Values(
        final_events_case{"NoEvents", 0, {}, 0},
        final_events_case{"NumberZeroWithEventsBehind", 0, {final_a}, 0},
        final_events_case{"TwoEvents", 2, {final_a, final_b}, 2},
        final_events_case{"OnlyAsManyAsTheNumberSays", 1, {final_a, final_b}, 1},
        final_events_case{"StopsAtTheFirstUnsizable", 3, {final_a, final_bad, final_b}, 1},
        final_events_case{"LowWordCounts", 0x100000001ull, {final_a, final_b}, 1},
        final_events_case{"NegativeLowWordCountsNone", 0x80000000ull, {final_a}, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(tpm_log_fixture, NoFinalEventsTable) {
  fake::tcg2 tpm(fw);
  fake::placed_log log = fake::place_log(fw, sha256_log());
  fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
  keep_measured_log();
  expect_table(log, 2, log.image.size(), 0);
}

TEST_F(tpm_log_fixture, LastEntryTooLargeForThe32BitRecordIsNotAllocated) {
  // A SHA-1 log's last entry is sized without any test: an EventSize near 4 GiB would wrap
  // the record's size, so the stub reports the allocation failure without asking.
  fake::tcg2 tpm(fw);
  bytes last = fake::tcg_pcr_event(0, 8, filled(20, 1), {});
  // With the 32-byte header the entry would have 0x100000010 bytes, which wraps to 16 in 32 bits;
  // a record allocated by that sum would be far too small.
  std::uint32_t huge = 0xFFFFFFF0u;
  // Offset 28 is EventSize, behind the PCR index, the type and the 20-byte digest. Only the field
  // changes; no data of that size is placed.
  std::memcpy(last.data() + 28, &huge, 4);
  fake::placed_log log = fake::place_log(fw, {last});
  fake::serve_event_logs(tpm, {{1, {EFI_SUCCESS, log.location, log.last_entry()}}});
  keep_measured_log();
  expect_nothing_installed();
  EXPECT_EQ(fw.console_text(), no_memory);
}

// Each firmware call of each route to a log fails in turn: either the copy is installed whole or
// nothing is left behind.
enum class route { tpm_crypto_agile, tpm_sha1_only, confidential_computing };

// One expected firmware call of a route. The steps stand in call order, so a step's position is
// also the number of the call that is made to fail.
struct fault_step {
  const char* service;
  bool installed;  // a failure here still ends with the table (the call was allowed to fail)
  // The whole console text expected; among these failures only that of AllocatePool prints a
  // message.
  std::string console;
};

TEST(TpmLogFaults, EveryFailureLeavesNothingBehind) {
  const struct {
    route way;
    std::vector<fault_step> steps;
  } routes[] = {
      {route::tpm_crypto_agile,
       {{"LocateProtocol", false, ""},
        {"Tcg2.GetEventLog", false, ""},  // and the SHA-1 log is not there
        {"AllocatePool", false, no_memory},
        {"InstallConfigurationTable", false, ""}}},
      {route::tpm_sha1_only,
       {{"LocateProtocol", false, ""},
        {"Tcg2.GetEventLog", true, ""},  // refused anyway
        {"Tcg2.GetEventLog", false, ""},
        {"AllocatePool", false, no_memory},
        {"InstallConfigurationTable", false, ""}}},
      {route::confidential_computing,
       {{"LocateProtocol", true, ""},  // there is no TPM anyway
        {"LocateProtocol", false, ""},
        {"Cc.GetEventLog", false, ""},
        {"AllocatePool", false, no_memory},
        {"InstallConfigurationTable", false, ""}}},
  };
  for (const auto& r : routes) {
    // Counts from 1, as fail_any_call does, hence the nth - 1 when indexing steps and calls.
    for (unsigned nth = 1; nth <= r.steps.size(); ++nth) {
      const fault_step& step = r.steps[nth - 1];
      SCOPED_TRACE("route " + std::to_string(static_cast<int>(r.way)) + ", call " +
                   std::to_string(nth) + " " + step.service);
      // Each failure starts from a new firmware. The protocols are declared after it and so are
      // destroyed before the firmware they were built on.
      fake::firmware fw;
      reset_stub_globals();
      std::optional<fake::tcg2> tpm;
      std::optional<fake::cc_measurement> cc;
      fake::placed_log log;
      if (r.way == route::tpm_sha1_only) {
        log = fake::place_log(fw, {fake::tcg_pcr_event(0, 8, filled(20, 1), text("one"))});
        fake::serve_event_logs(tpm.emplace(fw),
                               {{1, {EFI_SUCCESS, log.location, log.last_entry()}}});
      } else {
        log = fake::place_log(fw, {fake::spec_id_event({{fake::alg_sha256, 32}}),
                                   fake::tcg_pcr_event2(0, 8, {sha256(1)}, text("one"))});
        // The same answers serve the TPM and the confidential-computing route, which differ only
        // in the protocol that gives them.
        std::map<UINT32, fake::event_log_answer> answers = {
            {2, {EFI_SUCCESS, log.location, log.last_entry()}}};
        if (r.way == route::tpm_crypto_agile) {
          fake::serve_event_logs(tpm.emplace(fw), answers);
        } else {
          fake::serve_event_logs(cc.emplace(fw), answers);
        }
      }
      // The set-up may have made calls of its own; without this, the nth recorded call below would
      // not be the stub's nth.
      fw.clear_log();
      fw.fail_any_call(nth, EFI_DEVICE_ERROR);

      keep_measured_log();

      // Makes sure that the failing call was reached; otherwise the run would have met no failure,
      // and the index below would be out of range.
      ASSERT_GE(fw.calls().size(), nth);
      EXPECT_EQ(fw.calls()[nth - 1].service, step.service);
      EXPECT_EQ(fw.console_text(), step.console);
      auto v = installed_log(fw);
      if (step.installed) {
        ASSERT_TRUE(v.has_value());
        // The tolerated failures must not shorten the copy, so the complete image is expected.
        EXPECT_EQ(v->log, log.image);
        EXPECT_EQ(fw.pool_blocks().size(), 1u);
      } else {
        EXPECT_FALSE(v.has_value());
        // Matters most for InstallConfigurationTable: the copy is already allocated when that call
        // fails and has to be freed again.
        EXPECT_TRUE(fw.pool_blocks().empty());
      }
    }
  }
}

}  // namespace
