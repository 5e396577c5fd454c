/*
 * Implements two firmware protocols as plain functions that report to a C++ object. A constructor
 * builds a record in the fake firmware's memory, fills in its function table and installs it on a
 * new handle; the destructor uninstalls it, so the firmware must outlive the object. The table is
 * the record's first member, which lets an entry point cast its self pointer back to the record
 * and reach the owner. The functions pass a service name, a detail text and a lambda to
 * firmware::gate and return its answer. Hashing calls append to the owner's measurements, log
 * calls go to its hook.
 */
#include "tests/efi_stub/fake/fake_tpm.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace fake {

namespace {

// Copies the measured bytes and the event at the time of the call, so a test can still inspect
// them after the caller has freed or reused its buffers.
measurement record_measurement(UINT64 flags, UINT64 address, UINT64 length, const void* event) {
  measurement m{flags, address, length, {}, {}};
  auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
  // Address 0 leaves data empty, while m.length still holds the length that was passed.
  if (data != nullptr) m.data.assign(data, data + length);
  if (event != nullptr) {
    UINT32 size;
    // Both event types begin with a 32-bit Size; memcpy reads it without needing the event to be
    // aligned.
    std::memcpy(&size, event, sizeof size);
    auto* bytes = static_cast<const std::uint8_t*>(event);
    // Size counts the whole record with its own four bytes, so a Size of 52 copies 52 bytes from
    // the start of the event.
    m.event.assign(bytes, bytes + size);
  }
  return m;
}

std::string summary(UINT64 address, UINT64 length) {
  // The longest text has 40 characters: 18 for the address, 2 between and 20 for the length. It
  // fits with its NUL.
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx, %llu", static_cast<unsigned long long>(address),
                static_cast<unsigned long long>(length));
  return text;
}

EFI_STATUS tcg2_get_capability(EFI_TCG2_PROTOCOL*, EFI_TCG2_BOOT_SERVICE_CAPABILITY*) {
  return firmware::current().gate("Tcg2.GetCapability", "", [] { return EFI_UNSUPPORTED; });
}
EFI_STATUS tcg2_get_event_log(EFI_TCG2_PROTOCOL* self, UINT32 format,
                              EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                              BOOLEAN* truncated) {
  auto* rec = reinterpret_cast<tcg2::record*>(self);
  return firmware::current().gate("Tcg2.GetEventLog", std::to_string(format), [&] {
    auto& hook = rec->owner->get_event_log;
    return hook ? hook(format, location, last_entry, truncated) : EFI_UNSUPPORTED;
  });
}
EFI_STATUS tcg2_hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags, UINT64 address,
                                      UINT64 length, EFI_TCG2_EVENT* event) {
  auto* rec = reinterpret_cast<tcg2::record*>(self);
  return firmware::current().gate(
      "Tcg2.HashLogExtendEvent", summary(address, length), [&]() -> EFI_STATUS {
        // A null event is refused before anything is recorded, so measurements does not grow for
        // it.
        if (event == nullptr) return EFI_INVALID_PARAMETER;
        // Recorded before the status is chosen: with hash_status set to an error, the test still
        // sees what was to be measured.
        rec->owner->measurements.push_back(record_measurement(flags, address, length, event));
        return rec->owner->hash_status;
      });
}
EFI_STATUS tcg2_submit_command(EFI_TCG2_PROTOCOL*, UINT32, UINT8*, UINT32, UINT8*) {
  return firmware::current().gate("Tcg2.SubmitCommand", "", [] { return EFI_UNSUPPORTED; });
}
EFI_STATUS tcg2_get_active_pcr_banks(EFI_TCG2_PROTOCOL*, UINT32*) {
  return firmware::current().gate("Tcg2.GetActivePcrBanks", "", [] { return EFI_UNSUPPORTED; });
}
EFI_STATUS tcg2_set_active_pcr_banks(EFI_TCG2_PROTOCOL*, UINT32) {
  return firmware::current().gate("Tcg2.SetActivePcrBanks", "", [] { return EFI_UNSUPPORTED; });
}
EFI_STATUS tcg2_get_result(EFI_TCG2_PROTOCOL*, UINT32*, UINT32*) {
  return firmware::current().gate("Tcg2.GetResultOfSetActivePcrBanks", "",
                                  [] { return EFI_UNSUPPORTED; });
}

EFI_STATUS cc_get_capability(EFI_CC_MEASUREMENT_PROTOCOL*, EFI_CC_BOOT_SERVICE_CAPABILITY*) {
  return firmware::current().gate("Cc.GetCapability", "", [] { return EFI_UNSUPPORTED; });
}
EFI_STATUS cc_get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT32 format,
                            EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                            BOOLEAN* truncated) {
  auto* rec = reinterpret_cast<cc_measurement::record*>(self);
  return firmware::current().gate("Cc.GetEventLog", std::to_string(format), [&] {
    auto& hook = rec->owner->get_event_log;
    return hook ? hook(format, location, last_entry, truncated) : EFI_UNSUPPORTED;
  });
}
EFI_STATUS cc_hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT64 flags, UINT64 address,
                                    UINT64 length, EFI_CC_EVENT* event) {
  auto* rec = reinterpret_cast<cc_measurement::record*>(self);
  return firmware::current().gate(
      "Cc.HashLogExtendEvent", summary(address, length), [&]() -> EFI_STATUS {
        if (event == nullptr) return EFI_INVALID_PARAMETER;
        rec->owner->measurements.push_back(record_measurement(flags, address, length, event));
        return rec->owner->hash_status;
      });
}
EFI_STATUS cc_map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT32 pcr, UINT32* mr) {
  auto* rec = reinterpret_cast<cc_measurement::record*>(self);
  char detail[16];
  std::snprintf(detail, sizeof detail, "%u", pcr);
  return firmware::current().gate("Cc.MapPcrToMrIndex", detail, [&]() -> EFI_STATUS {
    // Noted first, so refused mappings show up in mapped_pcrs too. The index is written just when
    // map_status is EFI_SUCCESS and mr is not null.
    rec->owner->mapped_pcrs.push_back(pcr);
    if (rec->owner->map_status != EFI_SUCCESS) return rec->owner->map_status;
    if (mr == nullptr) return EFI_INVALID_PARAMETER;
    *mr = rec->owner->mr_index;
    return EFI_SUCCESS;
  });
}

}  // namespace

tcg2::~tcg2() { fw->uninstall_protocol(handle, EFI_TCG2_PROTOCOL_GUID); }

cc_measurement::~cc_measurement() {
  fw->uninstall_protocol(handle, EFI_CC_MEASUREMENT_PROTOCOL_GUID);
}

tcg2::tcg2(firmware& fw) : fw(&fw) {
  interface = new (fw.firmware_memory(sizeof(record))) record{};
  // The record points back at this object, which must therefore keep its address while the
  // protocol is installed.
  interface->owner = this;
  EFI_TCG2_PROTOCOL& p = interface->protocol;
  p.GetCapability = tcg2_get_capability;
  p.GetEventLog = tcg2_get_event_log;
  p.HashLogExtendEvent = tcg2_hash_log_extend_event;
  p.SubmitCommand = tcg2_submit_command;
  p.GetActivePcrBanks = tcg2_get_active_pcr_banks;
  p.SetActivePcrBanks = tcg2_set_active_pcr_banks;
  p.GetResultOfSetActivePcrBanks = tcg2_get_result;
  handle = fw.new_handle();
  // Comes last, when the owner and the table's entries are set and a caller may use them.
  fw.install(handle, &interface->protocol);
}

cc_measurement::cc_measurement(firmware& fw) : fw(&fw) {
  interface = new (fw.firmware_memory(sizeof(record))) record{};
  interface->owner = this;
  EFI_CC_MEASUREMENT_PROTOCOL& p = interface->protocol;
  p.GetCapability = cc_get_capability;
  p.GetEventLog = cc_get_event_log;
  p.HashLogExtendEvent = cc_hash_log_extend_event;
  p.MapPcrToMrIndex = cc_map_pcr_to_mr_index;
  handle = fw.new_handle();
  fw.install(handle, &interface->protocol);
}

}  // namespace fake
