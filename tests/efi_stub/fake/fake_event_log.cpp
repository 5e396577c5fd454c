#include "tests/efi_stub/fake/fake_event_log.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace fake {

namespace {

void put32(bytes& out, UINT32 value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put16(bytes& out, UINT16 value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Firmware memory for `size` bytes starting one byte into the allocation.
std::uint8_t* odd_placement(firmware& fw, std::size_t size) {
  auto* start = static_cast<std::uint8_t*>(fw.firmware_memory(size + 1));
  return start + 1;
}

using log_hook =
    std::function<EFI_STATUS(UINT32, EFI_PHYSICAL_ADDRESS*, EFI_PHYSICAL_ADDRESS*, BOOLEAN*)>;

log_hook serve(std::map<UINT32, event_log_answer> answers) {
  return [answers = std::move(answers)](UINT32 format, EFI_PHYSICAL_ADDRESS* location,
                                        EFI_PHYSICAL_ADDRESS* last_entry,
                                        BOOLEAN* truncated) -> EFI_STATUS {
    auto it = answers.find(format);
    if (it == answers.end()) return EFI_INVALID_PARAMETER;
    const event_log_answer& a = it->second;
    if (a.status != EFI_SUCCESS) return a.status;
    if (location == nullptr || last_entry == nullptr) return EFI_INVALID_PARAMETER;
    *location = a.location;
    *last_entry = a.last_entry;
    if (truncated != nullptr) *truncated = a.truncated;
    return EFI_SUCCESS;
  };
}

}  // namespace

bytes tcg_pcr_event(UINT32 pcr, UINT32 type, const bytes& sha1, const bytes& data) {
  if (sha1.size() != 20) throw std::invalid_argument("tcg_pcr_event: SHA-1 digest of 20 bytes");
  bytes out;
  put32(out, pcr);
  put32(out, type);
  append(out, sha1);
  put32(out, static_cast<UINT32>(data.size()));
  append(out, data);
  return out;
}

bytes spec_id_event(const std::vector<algorithm>& algorithms, const std::string& signature) {
  bytes data(signature.begin(), signature.end());
  data.resize(16, 0);
  put32(data, 0);  // platformClass
  data.push_back(0);  // specVersionMinor
  data.push_back(2);  // specVersionMajor
  data.push_back(0);  // specErrata
  data.push_back(2);  // uintnSize: UINT64
  put32(data, static_cast<UINT32>(algorithms.size()));
  for (const algorithm& a : algorithms) {
    put16(data, a.id);
    put16(data, a.digest_size);
  }
  data.push_back(0);  // vendorInfoSize
  return tcg_pcr_event(0, ev_no_action, bytes(20, 0), data);
}

bytes tcg_pcr_event2(UINT32 pcr, UINT32 type, const std::vector<digest>& digests,
                     const bytes& data) {
  bytes out;
  put32(out, pcr);
  put32(out, type);
  put32(out, static_cast<UINT32>(digests.size()));
  for (const digest& d : digests) {
    put16(out, d.algorithm);
    append(out, d.value);
  }
  put32(out, static_cast<UINT32>(data.size()));
  append(out, data);
  return out;
}

placed_log place_log(firmware& fw, const std::vector<bytes>& entries) {
  placed_log log;
  std::vector<std::size_t> offsets;
  for (const bytes& e : entries) {
    offsets.push_back(log.image.size());
    append(log.image, e);
  }
  std::uint8_t* at = odd_placement(fw, log.image.size());
  if (!log.image.empty()) std::memcpy(at, log.image.data(), log.image.size());
  log.location = reinterpret_cast<std::uintptr_t>(at);
  for (std::size_t o : offsets) log.entries.push_back(log.location + o);
  return log;
}

void* install_final_events(firmware& fw, const EFI_GUID& guid, UINT64 number_of_events,
                           const std::vector<bytes>& events) {
  bytes table;
  put32(table, 1);
  put32(table, 0);
  put32(table, static_cast<UINT32>(number_of_events));
  put32(table, static_cast<UINT32>(number_of_events >> 32));
  for (const bytes& e : events) append(table, e);
  std::uint8_t* at = odd_placement(fw, table.size());
  std::memcpy(at, table.data(), table.size());
  fw.add_configuration_table(guid, at);
  return at;
}

void serve_event_logs(tcg2& tpm, std::map<UINT32, event_log_answer> answers) {
  tpm.get_event_log = serve(std::move(answers));
}

void serve_event_logs(cc_measurement& cc, std::map<UINT32, event_log_answer> answers) {
  cc.get_event_log = serve(std::move(answers));
}

}  // namespace fake
