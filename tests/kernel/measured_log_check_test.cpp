// Host tests of the test kernel's check of the TPM event logs that the EFI stub hands over: the
// whole log, its Spec ID event and tags, and the final-events table. The kernel's verdicts
// decide UEFI boot tests, so a check that passes a broken log would hide a fault in the stub.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "measured_log_check.hpp"

namespace {

// Any two distinct ids would serve the walks, which only match them against the list in the Spec
// ID event.
constexpr std::uint16_t sha256 = 0x000B;
constexpr std::uint16_t sha384 = 0x000C;
constexpr std::uint32_t tag_load_options = 0x8F3B22ED;
constexpr std::uint32_t tag_initrd = 0x8F3B22EC;

// Lowest byte first, as read_le32 expects.
void append32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The Spec ID event listing SHA-256 (32 bytes) and SHA-384 (48 bytes).
std::vector<std::uint8_t> spec_id_event() {
  std::vector<std::uint8_t> e;
  append32(e, 0);
  append32(e, 3);  // EV_NO_ACTION
  // The 20-byte digest field, which read_spec_id skips; it puts the event size at offset 28 and
  // the data at 32.
  e.resize(e.size() + 20, 0);
  std::vector<std::uint8_t> data(16, 0);
  // Copies 16 bytes, so the literal's NUL goes along and the signature matches in full.
  std::memcpy(data.data(), "Spec ID Event03", 16);
  append32(data, 0);  // platform class
  data.push_back(0);  // spec version minor, major, errata
  data.push_back(2);
  data.push_back(0);
  data.push_back(2);  // uintn size
  append32(data, 2);
  append16(data, sha256);
  append16(data, 32);
  append16(data, sha384);
  append16(data, 48);
  data.push_back(0);  // vendor info size
  // The data comes to 37 bytes: 28 before the list, 8 for two algorithms and 1 for the vendor
  // size. The whole event is therefore 69 bytes.
  append32(e, static_cast<std::uint32_t>(data.size()));
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

// Builds a crypto-agile event with as many digests as algorithms are given, in that order. The
// digest bytes are filler, since the walks step over them without looking.
std::vector<std::uint8_t> event2(std::uint32_t pcr, std::uint32_t type,
                                 const std::vector<std::uint16_t>& algorithms,
                                 const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> e;
  append32(e, pcr);
  append32(e, type);
  append32(e, static_cast<std::uint32_t>(algorithms.size()));
  for (const std::uint16_t a : algorithms) {
    append16(e, a);
    // An id other than the two constants gets 20 bytes; the walk stops at such an id before its
    // length matters.
    e.resize(e.size() + (a == sha256 ? 32 : a == sha384 ? 48 : 20), 0xAB);
  }
  append32(e, static_cast<std::uint32_t>(data.size()));
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

// The data is a tag id, a length of 4 and four bytes of content, 12 in all. With both digests the
// event takes 100 + 12 = 112 bytes.
std::vector<std::uint8_t> tagged(std::uint32_t pcr, std::uint32_t id) {
  std::vector<std::uint8_t> data;
  append32(data, id);
  append32(data, 4);
  append32(data, 0x74736574);
  return event2(pcr, 6, {sha256, sha384}, data);
}

std::vector<std::uint8_t> join(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(EventLog, WholeLogWalksToItsSizeAndYieldsItsTags) {
  // The pieces are 69, 103, 112 and 112 bytes long. The last is a tagged event of PCR 8, there to
  // show that the type alone does not get a tag collected.
  const auto log = join({spec_id_event(), event2(0, 8, {sha256, sha384}, {1, 2, 3}),
                         tagged(9, tag_load_options), tagged(8, tag_initrd)});
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  const log_walk walk =
      walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags);
  EXPECT_TRUE(walk.spec_id);
  EXPECT_TRUE(walk.whole);
  EXPECT_EQ(walk.events, 3u);
  ASSERT_EQ(tags.count, 1u) << "only tagged events of PCR 9 count";
  EXPECT_EQ(tags.id[0], tag_load_options);
}

TEST(EventLog, LogThatDoesNotEndOnAnEventIsNotWhole) {
  const auto log =
      join({spec_id_event(), tagged(9, tag_load_options), event2(0, 8, {sha256}, {1, 2, 3})});
  struct size_case {
    const char* what;
    std::size_t size;
  };
  for (const size_case& c :
       {size_case{"one byte short", log.size() - 1}, size_case{"one byte over", log.size() + 1}}) {
    std::vector<std::uint8_t> bytes = log;
    // Both cases get a buffer one byte longer than the log, so the larger size stays inside it;
    // only the size passed in differs.
    bytes.resize(log.size() + 1, 0);
    tpm_algorithms algorithms{};
    tagged_event_ids tags{};
    EXPECT_FALSE(
        walk_event_log(bytes.data(), static_cast<std::uint32_t>(c.size), algorithms, tags).whole)
        << c.what;
  }
}

TEST(EventLog, AlgorithmMissingFromTheSpecIdEventStopsTheWalk) {
  // The Spec ID event is intact and the event's bytes are all there, so the unlisted id is the
  // only reason for the walk to stop.
  const auto log = join({spec_id_event(), event2(0, 8, {0x0004}, {1})});
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  const log_walk walk =
      walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags);
  EXPECT_TRUE(walk.spec_id);
  EXPECT_FALSE(walk.whole);
  EXPECT_EQ(walk.events, 0u);
}

// One changed signature byte is enough for refusal, although every length in the log is still
// right.
TEST(EventLog, FirstEventOtherThanSpecIdIsRefused) {
  auto log = join({spec_id_event(), tagged(9, tag_load_options)});
  log[32 + 8] = 'X';  // "Spec ID EXent03"
  tpm_algorithms algorithms{};
  tagged_event_ids tags{};
  EXPECT_FALSE(
      walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, tags).spec_id);
}

TEST(FinalEvents, EndsOfEachEventAndItsTags) {
  const auto log = spec_id_event();
  tpm_algorithms algorithms{};
  tagged_event_ids ignored{};
  // Run only to fill the algorithm list, which walk_final_events needs; its tags are left aside.
  walk_event_log(log.data(), static_cast<std::uint32_t>(log.size()), algorithms, ignored);

  // The events are 112 and 140 bytes long, so the expected ends are 112 and 252.
  const auto first = tagged(9, tag_initrd);
  const auto second = event2(5, 0x80000007, {sha256, sha384}, std::vector<std::uint8_t>(40, 'x'));
  std::vector<std::uint8_t> table;
  append32(table, 1);  // Version
  append32(table, 0);
  append32(table, 2);  // NumberOfEvents
  append32(table, 0);
  const auto events = join({first, second});
  table.insert(table.end(), events.begin(), events.end());

  tagged_event_ids tags{};
  // The limit is the size of the events alone, without the table's 16 header bytes.
  const final_events_walk walk =
      walk_final_events(table.data(), static_cast<std::uint32_t>(events.size()), algorithms, tags);
  ASSERT_EQ(walk.events, 2u);
  EXPECT_EQ(walk.end[0], first.size());
  EXPECT_EQ(walk.end[1], first.size() + second.size());
  ASSERT_EQ(tags.count, 1u);
  EXPECT_EQ(tags.id[0], tag_initrd);

  // More events announced than the bytes hold: the walk stops at the last whole one.
  table[8] = 3;
  // A fresh list, because a walk appends to the tags it is given and does not clear them. After
  // 252 bytes nothing is left for the third event announced, so the count stays at 2.
  tagged_event_ids more{};
  EXPECT_EQ(
      walk_final_events(table.data(), static_cast<std::uint32_t>(events.size()), algorithms, more)
          .events,
      2u);
}

}  // namespace
