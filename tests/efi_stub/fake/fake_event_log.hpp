// TCG event logs as a firmware keeps them, and GetEventLog answers that hand them out.
//
// Builders make the entries byte for byte (TCG 1.2 events, the Spec ID event, crypto-agile
// events); `place_log` lays them one after the other in firmware memory at an odd address, so
// that nothing may read the log's fields through aligned pointers, and with nothing readable
// after the last byte.
//
//     fake::firmware fw;
//     fake::tcg2 tpm(fw);
//     fake::placed_log log = fake::place_log(fw, {fake::spec_id_event({{fake::alg_sha256, 32}}),
//                                                 fake::tcg_pcr_event2(0, 1, {sha256}, {})});
//     fake::serve_event_logs(tpm, {{2, {EFI_SUCCESS, log.location, log.last_entry()}}});
//     fake::install_final_events(fw, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, 1, {event});
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_tpm.hpp"

namespace fake {

using bytes = std::vector<std::uint8_t>;

constexpr UINT16 alg_sha1 = 0x4;
constexpr UINT16 alg_sha256 = 0xb;
constexpr UINT16 alg_sha384 = 0xc;
constexpr UINT16 alg_sha512 = 0xd;
constexpr UINT32 ev_no_action = 3;

// TCG_PCR_EVENT: PCR, type, 20-byte SHA-1 digest, size, data.
bytes tcg_pcr_event(UINT32 pcr, UINT32 type, const bytes& sha1, const bytes& data);

struct algorithm {
  UINT16 id;
  UINT16 digest_size;
};
// The first event of a crypto-agile log (TCG_PCR_EVENT layout, PCR 0, EV_NO_ACTION, zero
// digest) with a TCG_EfiSpecIDEventStruct listing `algorithms`; `signature` is its first 16
// bytes.
bytes spec_id_event(const std::vector<algorithm>& algorithms,
                    const std::string& signature = std::string("Spec ID Event03", 16));

struct digest {
  UINT16 algorithm;
  bytes value;
};
// TCG_PCR_EVENT2: PCR, type, digest count, the digests, size, data.
bytes tcg_pcr_event2(UINT32 pcr, UINT32 type, const std::vector<digest>& digests,
                     const bytes& data);

struct placed_log {
  EFI_PHYSICAL_ADDRESS location = 0;
  std::vector<EFI_PHYSICAL_ADDRESS> entries;  // address of each entry
  bytes image;  // the whole log
  EFI_PHYSICAL_ADDRESS last_entry() const { return entries.empty() ? 0 : entries.back(); }
};
placed_log place_log(firmware& fw, const std::vector<bytes>& entries);

// EFI_TCG2_FINAL_EVENTS_TABLE (or the confidential-computing twin): Version 1, NumberOfEvents
// as given (it need not match the events that follow), the events; installed as configuration
// table `guid`. Like a placed log it has nothing readable after its last byte.
void* install_final_events(firmware& fw, const EFI_GUID& guid, UINT64 number_of_events,
                           const std::vector<bytes>& events);

// What GetEventLog answers for one format. A failing answer writes none of the outputs.
struct event_log_answer {
  EFI_STATUS status = EFI_SUCCESS;
  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated = 0;
};
// GetEventLog answers from `answers` by format; a format without an answer gets
// EFI_INVALID_PARAMETER, as from a firmware that does not keep that format.
void serve_event_logs(tcg2& tpm, std::map<UINT32, event_log_answer> answers);
void serve_event_logs(cc_measurement& cc, std::map<UINT32, event_log_answer> answers);

}  // namespace fake
