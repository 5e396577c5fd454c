// Walks of the TPM event logs that the kernel receives under UEFI: the crypto-agile log that
// the EFI stub copied into its measured-log table, and the firmware's final-events table. Both
// are sized with the algorithm list of the log's first event (the Spec ID event), as a kernel
// must; the walks collect the ids of the tagged events measured into PCR 9.
//
//   tpm_algorithms algorithms;
//   tagged_event_ids tags{};
//   log_walk walk = walk_event_log(log, log_size, algorithms, tags);
//   final_events_walk final = walk_final_events(table, algorithms, tags_final);
#pragma once
#pragma GCC visibility push(hidden)

#include <cstdint>

inline constexpr std::uint32_t tpm_algorithms_capacity = 8;
inline constexpr std::uint32_t tagged_event_capacity = 8;
inline constexpr std::uint32_t final_events_capacity = 64;

struct tpm_algorithms {
  std::uint32_t count;
  std::uint16_t id[tpm_algorithms_capacity];
  std::uint16_t digest_size[tpm_algorithms_capacity];
};

struct tagged_event_ids {
  std::uint32_t count;
  std::uint32_t id[tagged_event_capacity];
};

struct log_walk {
  bool spec_id;  // the first event is a Spec ID event ("Spec ID Event03")
  bool whole;  // the events end exactly at the log's size
  std::uint32_t events;  // events after the Spec ID event
};

struct final_events_walk {
  std::uint32_t events;  // events that could be sized (at most final_events_capacity)
  // Byte offsets, from the first event, at which event 0, 1, ... end.
  std::uint32_t end[final_events_capacity];
};

// Size of one crypto-agile event (TCG_PCR_EVENT2) of at most available bytes, or 0 when it
// cannot be sized: an algorithm that the Spec ID event does not list, or too few bytes.
std::uint32_t crypto_agile_event_size(const std::uint8_t* event, std::uint32_t available,
                                      const tpm_algorithms& algorithms);

log_walk walk_event_log(const std::uint8_t* log, std::uint32_t size, tpm_algorithms& algorithms,
                        tagged_event_ids& tags);

// The final-events table (u64 Version, u64 NumberOfEvents, events from offset 16); at most
// largest_bytes of events are read.
final_events_walk walk_final_events(const std::uint8_t* table, std::uint32_t largest_bytes,
                                    const tpm_algorithms& algorithms, tagged_event_ids& tags);

#pragma GCC visibility pop
