// The copy of the firmware's TPM event log that `keep_measured_log` hands the kernel.
//
// The firmware's log lives in boot-services memory and is gone after the exit from boot
// services, so `keep_measured_log` copies it into a `measured_log_table` under
// KELVO_EFI_MEASURED_LOG_GUID, together with the size of the events that the firmware's
// final-events table held at that moment: the kernel skips those when it appends the final
// events to the copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi_stub/uefi.hpp"

// The configuration table of the copy; a GUID of this system's own.
constexpr EFI_GUID KELVO_EFI_MEASURED_LOG_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// The table's header; log_size bytes of the firmware's log follow it directly, then three zero
// bytes (the pool block is log_size + measured_log_overhead bytes).
#pragma pack(push, 1)
struct measured_log_table {
  std::uint32_t log_size;
  std::uint32_t final_events_size;  // 0 for the TCG 1.2 format
  std::uint8_t log_format;  // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2
};
#pragma pack(pop)
static_assert(sizeof(measured_log_table) == 9);
static_assert(offsetof(measured_log_table, final_events_size) == 4);
static_assert(offsetof(measured_log_table, log_format) == 8);

constexpr std::uint32_t measured_log_overhead = 12;

// Hands the TPM event log to the kernel.
void keep_measured_log();
