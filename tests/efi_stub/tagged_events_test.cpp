// Tagged-event measurement: the event's layout for each tag, the TPM and the confidential-
// computing protocol, and the warnings of a failed measurement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/tagged_events.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

// Tests here install a fake TPM, a fake confidential-computing protocol, both or neither, pass a
// 100-byte buffer to hash_and_log_event_tag and read back what the fake recorded. The fixture
// supplies the firmware and the buffer; the protocol object has to exist before the call and
// outlive it. Event fields are read through le32, whose memcpy allows unaligned offsets such as 10
// and 14 but takes the host's byte order, so the host must be little-endian.
std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  std::uint32_t x;
  std::memcpy(&x, v.data() + at, 4);
  return x;
}

class Measurement : public loaded_stub_test {
 protected:
  // The tests pass the length as a literal 100, so a change of size here has to be made there too.
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100, 0x5A);
  void* place_data() {
    void* p = fw.firmware_memory(data.size());
    std::memcpy(p, data.data(), data.size());
    return p;
  }
};

TEST_F(Measurement, Tcg2EventLayoutForBothRows) {
  fake::tcg2 tpm(fw);
  void* p = place_data();
  struct row {
    std::uint32_t event;
    std::uint32_t size, id, text_size;
    std::string text;
  };
  // The explicit lengths keep the terminating NUL: 25 characters and a NUL make 26, and with the
  // 26 bytes ahead of the text the event has 52.
  const row rows[] = {
      {load_options_event, 52, 0x8F3B22ED, 26, std::string("LOADED_IMAGE::LoadOptions", 26)},
      {initrd_event, 39, 0x8F3B22EC, 13, std::string("Kelvo initrd", 13)},
  };
  for (const row& r : rows) {
    // Both rows use one tpm, so the first row's record has to go before the count of one can hold
    // again.
    tpm.measurements.clear();
    EXPECT_EQ(hash_and_log_event_tag(p, 100, r.event), EFI_SUCCESS);
    ASSERT_EQ(tpm.measurements.size(), 1u);
    const fake::measurement& m = tpm.measurements[0];
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.length, 100u);
    EXPECT_EQ(m.data, data);
    // Stops the test on a wrong size, since le32 does not check its bounds.
    ASSERT_EQ(m.event.size(), r.size);
    EXPECT_EQ(le32(m.event, 0), r.size);
    EXPECT_EQ(le32(m.event, 4), 14u);
    EXPECT_EQ(m.event[8] | (m.event[9] << 8), 1);
    EXPECT_EQ(le32(m.event, 10), 9u);
    EXPECT_EQ(le32(m.event, 14), 6u);
    EXPECT_EQ(le32(m.event, 18), r.id);
    EXPECT_EQ(le32(m.event, 22), r.text_size);
    EXPECT_EQ(std::string(m.event.begin() + 26, m.event.end()), r.text);
  }
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(Measurement, ConfidentialComputingMapsThePcr) {
  fake::cc_measurement cc(fw);
  cc.mr_index = 3;
  void* p = place_data();
  EXPECT_EQ(hash_and_log_event_tag(p, 100, load_options_event), EFI_SUCCESS);
  ASSERT_EQ(cc.measurements.size(), 1u);
  EXPECT_EQ(cc.mapped_pcrs, std::vector<UINT32>{9});
  // The register index 3 replaces PCR 9 at the offset where the TPM event carries the PCR.
  EXPECT_EQ(le32(cc.measurements[0].event, 10), 3u);
  EXPECT_EQ(cc.measurements[0].event.size(), 52u);
}

TEST_F(Measurement, TpmWinsOverConfidentialComputing) {
  fake::cc_measurement cc(fw);
  fake::tcg2 tpm(fw);
  EXPECT_EQ(hash_and_log_event_tag(place_data(), 100, initrd_event), EFI_SUCCESS);
  EXPECT_EQ(tpm.measurements.size(), 1u);
  EXPECT_TRUE(cc.measurements.empty());
  EXPECT_EQ(fw.count("Cc.MapPcrToMrIndex"), 0u);
}

TEST_F(Measurement, NoProtocolIsSilentlyUnsupported) {
  EXPECT_EQ(hash_and_log_event_tag(place_data(), 100, initrd_event), EFI_UNSUPPORTED);
  // The missing protocol is noticed before the event's buffer is allocated.
  EXPECT_EQ(fw.count("AllocatePool"), 0u);
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(Measurement, FailuresWarnWithEventAndStatus) {
  struct row {
    const char* failing;
    EFI_STATUS status;
    std::uint32_t event;
    bool cc;
  };
  const row rows[] = {
      {"Tcg2.HashLogExtendEvent", EFI_OUT_OF_RESOURCES, initrd_event, false},
      {"AllocatePool", EFI_OUT_OF_RESOURCES, load_options_event, false},
      {"Cc.MapPcrToMrIndex", EFI_DEVICE_ERROR, initrd_event, true},
      {"Cc.HashLogExtendEvent", EFI_SECURITY_VIOLATION, load_options_event, true},
  };
  for (const row& r : rows) {
    fake::firmware::current().clear_console();
    // Declared inside the loop so that a row's protocol is gone before the next row; a TPM left
    // over from the second row would win over the third row's cc.
    std::optional<fake::tcg2> tpm;
    std::optional<fake::cc_measurement> cc;
    if (r.cc) {
      cc.emplace(fw);
    } else {
      tpm.emplace(fw);
    }
    void* p = place_data();
    fw.fail_call(r.failing, 1, r.status);
    EXPECT_EQ(hash_and_log_event_tag(p, 100, r.event), r.status) << r.failing;
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "EFI stub: WARNING: Failed to measure data for event %u: 0x%x\n", r.event,
                  r.status);
    // Compares the whole console, so a second message would fail the row as well.
    EXPECT_EQ(fw.console_text(), expected);
    EXPECT_TRUE(fw.pool_blocks().empty()) << r.failing;
  }
}

}  // namespace
