// Fakes of the two measurement protocols: EFI_TCG2_PROTOCOL (a TPM) and
// EFI_CC_MEASUREMENT_PROTOCOL (a confidential-computing platform). Each records what it was asked
// to measure (the flags, the measured bytes, the event record byte for byte) and answers with a
// status that the test chooses.
//
//     fake::firmware fw;
//     fake::tcg2 tpm(fw);                 // installs the protocol on a new handle
//     ... code under test ...
//     ASSERT_EQ(tpm.measurements.size(), 1u);
//     EXPECT_EQ(tpm.measurements[0].event.size(), 52u);
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/cc_measurement.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

struct measurement {
  UINT64 flags;
  UINT64 address;
  UINT64 length;
  std::vector<std::uint8_t> data;  // the bytes at address, length of them
  std::vector<std::uint8_t> event;  // the event record, its Size bytes
};

struct tcg2 {
  explicit tcg2(firmware& fw);
  tcg2(const tcg2&) = delete;
  ~tcg2();  // takes the protocol away again
  firmware* fw;
  struct record {
    EFI_TCG2_PROTOCOL protocol;
    tcg2* owner;
  };
  record* interface;
  EFI_HANDLE handle;
  EFI_STATUS hash_status = EFI_SUCCESS;
  std::vector<measurement> measurements;
  // What GetEventLog does (unset: EFI_UNSUPPORTED); fake_event_log.hpp serves logs through it.
  std::function<EFI_STATUS(UINT32 format, EFI_PHYSICAL_ADDRESS* location,
                           EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated)>
      get_event_log;
};

struct cc_measurement {
  explicit cc_measurement(firmware& fw);
  cc_measurement(const cc_measurement&) = delete;
  ~cc_measurement();
  firmware* fw;
  struct record {
    EFI_CC_MEASUREMENT_PROTOCOL protocol;
    cc_measurement* owner;
  };
  record* interface;
  EFI_HANDLE handle;
  UINT32 mr_index = 3;  // what MapPcrToMrIndex answers for any PCR
  EFI_STATUS map_status = EFI_SUCCESS;
  EFI_STATUS hash_status = EFI_SUCCESS;
  std::vector<UINT32> mapped_pcrs;
  std::vector<measurement> measurements;
  // What GetEventLog does (unset: EFI_UNSUPPORTED); fake_event_log.hpp serves logs through it.
  std::function<EFI_STATUS(UINT32 format, EFI_PHYSICAL_ADDRESS* location,
                           EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated)>
      get_event_log;
};

}  // namespace fake
