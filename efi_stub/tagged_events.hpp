// TPM measurements of tagged events.
//
//     hash_and_log_event_tag(load_options, size, load_options_event);
//
// measures a memory range into PCR 9 as one of the two tagged events of `tagged_event_row`,
// through the TCG2 protocol, or through the confidential-computing measurement protocol when
// the firmware has no TPM.
#pragma once

#include <cstdint>

#include "efi_stub/uefi.hpp"

struct tagged_event_description {
  std::uint32_t pcr_index;
  std::uint32_t tagged_event_id;
  std::uint32_t tagged_event_data_size;  // the NUL included
  char tagged_event_data[52];
};
static_assert(sizeof(tagged_event_description) == 64);

constexpr std::uint32_t initrd_event = 0;
constexpr std::uint32_t load_options_event = 1;

extern const tagged_event_description tagged_event_row[2];

// EFI_SUCCESS when logged, EFI_UNSUPPORTED when neither protocol is present, else the failing
// status (after a warning).
EFI_STATUS hash_and_log_event_tag(const void* address, std::uint32_t length, std::uint32_t event);
