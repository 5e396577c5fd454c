#include "efi_stub/tpm_log.hpp"

#include <cstring>

#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/cc_measurement.hpp"

namespace {

// Offsets in the firmware's log formats. Nothing in a log is aligned.
constexpr std::size_t event_pcr_index = 0;
constexpr std::size_t event_type = 4;
constexpr std::size_t tcg12_digest = 8;
constexpr std::size_t tcg12_digest_size = 20;
constexpr std::size_t tcg12_event_size = 28;
constexpr std::size_t tcg12_event_data = 32;
constexpr std::size_t agile_digest_count = 8;
constexpr std::size_t agile_digests = 12;
constexpr std::size_t spec_id_algorithm_count = 56;
constexpr std::size_t spec_id_algorithms = 60;
constexpr std::size_t final_events_number = 8;
constexpr std::size_t final_events_first = 16;

constexpr std::uint32_t ev_no_action = 3;
constexpr char spec_id_signature[16] = "Spec ID Event03";

std::uint16_t read16(const std::uint8_t* p) {
  std::uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
std::uint32_t read32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
std::uint64_t read64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The stub's addresses are 32 bits wide: the low word of a firmware address is the address.
const std::uint8_t* low_address(EFI_PHYSICAL_ADDRESS address) {
  return reinterpret_cast<const std::uint8_t*>(
      static_cast<std::uintptr_t>(static_cast<std::uint32_t>(address)));
}

bool is_spec_id_event(const std::uint8_t* event) {
  if (read32(event + event_pcr_index) != 0 || read32(event + event_type) != ev_no_action)
    return false;
  for (std::size_t i = 0; i < tcg12_digest_size; ++i) {
    if (event[tcg12_digest + i] != 0) return false;
  }
  return std::memcmp(event + tcg12_event_data, spec_id_signature, sizeof spec_id_signature) == 0;
}

// Bytes of the crypto-agile entry at `entry`, with the digest sizes that the Spec ID event at
// `first_event` lists; 0 when the entry cannot be sized (also when its size does not fit in 32
// bits).
std::uint32_t crypto_agile_entry_size(const std::uint8_t* entry, const std::uint8_t* first_event) {
  if (!is_spec_id_event(first_event)) return 0;
  std::uint32_t algorithms = read32(first_event + spec_id_algorithm_count);
  std::uint32_t digests = read32(entry + agile_digest_count);
  if (algorithms == 0 || algorithms != digests) return 0;

  std::uint64_t offset = agile_digests;
  for (std::uint32_t d = 0; d < digests; ++d) {
    std::uint16_t id = read16(entry + offset);
    const std::uint8_t* listed = first_event + spec_id_algorithms;
    std::uint32_t a = 0;
    while (a < algorithms && read16(listed + 4 * a) != id) ++a;
    if (a == algorithms) return 0;
    offset += 2 + read16(listed + 4 * a + 2);
  }
  std::uint32_t data_size = read32(entry + offset);
  if (read32(entry + event_type) == 0 && data_size == 0) return 0;
  std::uint64_t size = offset + 4 + data_size;
  return size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

// Bytes of the events in the final-events table, up to the first one that cannot be sized.
std::uint32_t final_events_bytes(const std::uint8_t* table, const std::uint8_t* first_event) {
  std::uint64_t number = read64(table + final_events_number);
  // Only a count that the low word gives as a positive signed number is walked.
  auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  std::uint32_t total = 0;
  const std::uint8_t* event = table + final_events_first;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint32_t size = crypto_agile_entry_size(event, first_event);
    if (size == 0) break;
    total += size;
    event += size;
  }
  return total;
}

void copy_measured_log(std::uint8_t log_format, EFI_PHYSICAL_ADDRESS location,
                       EFI_PHYSICAL_ADDRESS last_entry, const void* final_events) {
  const std::uint8_t* log = low_address(location);
  std::uint64_t log_size = 0;
  if (last_entry != 0) {
    const std::uint8_t* last = low_address(last_entry);
    std::uint64_t last_size = log_format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                  ? tcg12_event_data + read32(last + tcg12_event_size)
                                  : crypto_agile_entry_size(last, log);
    log_size = static_cast<std::uint32_t>(static_cast<std::uint32_t>(last_entry) -
                                          static_cast<std::uint32_t>(location)) +
               last_size;
  }

  // A log that the table could not describe in 32 bits needs more than the machine has.
  std::uint64_t record_size = log_size + measured_log_overhead;
  void* record = nullptr;
  if (record_size > 0xFFFFFFFFu ||
      allocate_pool(EfiACPIReclaimMemory, static_cast<UINTN>(record_size), &record) !=
          EFI_SUCCESS) {
    print_error("Unable to allocate memory for event log\n");
    return;
  }

  // An empty log has no Spec ID event to size the final events by.
  std::uint32_t final_size = 0;
  if (final_events != nullptr && last_entry != 0)
    final_size = final_events_bytes(static_cast<const std::uint8_t*>(final_events), log);

  std::memset(record, 0, static_cast<std::size_t>(record_size));
  measured_log_table header{static_cast<std::uint32_t>(log_size), final_size, log_format};
  std::memcpy(record, &header, sizeof header);
  std::memcpy(static_cast<std::uint8_t*>(record) + sizeof header, log,
              static_cast<std::size_t>(log_size));

  if (install_configuration_table(KELVO_EFI_MEASURED_LOG_GUID, record) != EFI_SUCCESS)
    free_pool(record);
}

}  // namespace

// Finds the log through EFI_TCG2_PROTOCOL, else EFI_CC_MEASUREMENT_PROTOCOL. Every failure leaves
// the kernel without the table; only a failed allocation prints.
void keep_measured_log() {
  // One set of outputs for every GetEventLog of the run: what an earlier call left in them
  // stays when a later call writes nothing.
  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated = 0;
  std::uint8_t log_format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  const void* final_events = nullptr;

  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (locate_protocol(&tcg2) == EFI_SUCCESS && tcg2 != nullptr) {
    EFI_STATUS status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location,
                                          &last_entry, &truncated);
    if (status == EFI_SUCCESS && location != 0) {
      final_events = vendor_table_by_guid(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    } else {
      // A TPM 1.2 firmware keeps only the SHA-1 log.
      status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last_entry,
                                 &truncated);
      if (status != EFI_SUCCESS) return;
      log_format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    }
  } else {
    EFI_CC_MEASUREMENT_PROTOCOL* cc = nullptr;
    if (locate_protocol(&cc) != EFI_SUCCESS || cc == nullptr) return;
    EFI_STATUS status =
        cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry, &truncated);
    final_events = vendor_table_by_guid(EFI_CC_FINAL_EVENTS_TABLE_GUID);
    if (status != EFI_SUCCESS) return;
  }

  if (location == 0) return;
  copy_measured_log(log_format, location, last_entry, final_events);
}
