/*
 * Walks event records laid end to end, sizing each from the digest lengths that the log's first
 * event declares. walk_event_log has to run first, because it fills the algorithm list that
 * walk_final_events then takes as input. Both walks size an event, note its tag and step past it,
 * until an event sizes to 0 or the limit is reached. Offsets are compared by subtracting from the
 * bytes left, so a huge length field cannot wrap a sum.
 */
#include "measured_log_check.hpp"

#include "little_endian.hpp"

namespace {

constexpr std::uint32_t event_type_no_action = 3;  // EV_NO_ACTION
constexpr std::uint32_t event_type_event_tag = 6;  // EV_EVENT_TAG
constexpr std::uint32_t tagged_event_pcr = 9;
constexpr std::uint32_t tcg_event_header_size = 32;  // TCG_PCR_EVENT up to its event data
constexpr std::uint32_t final_events_header_size = 16;
// Fifteen characters and the closing NUL make 16 bytes, so the comparison covers the NUL too.
constexpr char spec_id_signature[16] = "Spec ID Event03";

bool same_bytes(const std::uint8_t* a, const char* b, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (a[i] != static_cast<std::uint8_t>(b[i])) {
      return false;
    }
  }
  return true;
}

// The algorithm list of a Spec ID event (TCG_PCR_EVENT layout, TCG_EfiSpecIDEventStruct data);
// its size in first_size, 0 when it is none.
bool read_spec_id(const std::uint8_t* log, std::uint32_t size, tpm_algorithms& algorithms,
                  std::uint32_t& first_size) {
  // Cleared before any check, so a refused log leaves an empty list, with which no later event can
  // be sized.
  algorithms.count = 0;
  if (size < tcg_event_header_size) {
    return false;
  }
  const std::uint32_t event_size = read_le32(log + 28);
  // The data must hold the 28 bytes up to the algorithm list: signature 16, eight bytes that are
  // not read here, and the count at 24. The size test above keeps the subtraction from wrapping.
  if (event_size > size - tcg_event_header_size || event_size < 28 ||
      read_le32(log + 4) != event_type_no_action ||
      !same_bytes(log + tcg_event_header_size, spec_id_signature, sizeof spec_id_signature)) {
    return false;
  }
  const std::uint8_t* data = log + tcg_event_header_size;
  const std::uint32_t count = read_le32(data + 24);
  // The capacity test comes before the multiplication, so 4 * count is at most 32. Two algorithms
  // need 28 + 8 = 36 bytes of data.
  if (count == 0 || count > tpm_algorithms_capacity || event_size - 28 < 4 * count) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    algorithms.id[i] = read_le16(data + 28 + 4 * i);
    algorithms.digest_size[i] = read_le16(data + 30 + 4 * i);
  }
  algorithms.count = count;
  first_size = tcg_event_header_size + event_size;
  return true;
}

// The event's tag id when it is a tagged event measured into PCR 9; event_size is the whole
// event's size, data_offset where its data begins.
void note_tag(const std::uint8_t* event, std::uint32_t data_offset, std::uint32_t event_size,
              tagged_event_ids& tags) {
  // The subtraction relies on an event that has already been sized, where data_offset never
  // exceeds event_size. Once the list is full, further tags are dropped.
  if (read_le32(event) != tagged_event_pcr || read_le32(event + 4) != event_type_event_tag ||
      event_size - data_offset < 8 || tags.count == tagged_event_capacity) {
    return;
  }
  tags.id[tags.count++] = read_le32(event + data_offset);
}

// Offset of the event data of a crypto-agile event, 0 when the event cannot be sized.
std::uint32_t data_offset(const std::uint8_t* event, std::uint32_t available,
                          const tpm_algorithms& algorithms) {
  if (available < 12) {
    return 0;
  }
  const std::uint32_t digests = read_le32(event + 8);
  if (digests == 0 || digests > tpm_algorithms_capacity) {
    return 0;
  }
  // With one 32-byte and one 48-byte digest the offset goes 12, 46, 96. The size field then lies
  // at 96 and the data begins at 100.
  std::uint32_t offset = 12;
  for (std::uint32_t i = 0; i < digests; ++i) {
    if (available - offset < 2) {
      return 0;
    }
    const std::uint16_t id = read_le16(event + offset);
    std::uint32_t k = 0;
    while (k < algorithms.count && algorithms.id[k] != id) {
      ++k;
    }
    // An unlisted id has no known digest length, so nothing after it could be located.
    if (k == algorithms.count || available - offset - 2 < algorithms.digest_size[k]) {
      return 0;
    }
    offset += 2 + algorithms.digest_size[k];
  }
  if (available - offset < 4) {
    return 0;
  }
  const std::uint32_t event_size = read_le32(event + offset);
  // An event of type 0 without data is refused even when its bytes fit.
  if (event_size > available - offset - 4 || (event_size == 0 && read_le32(event + 4) == 0)) {
    return 0;
  }
  return offset + 4;
}

}  // namespace

std::uint32_t crypto_agile_event_size(const std::uint8_t* event, std::uint32_t available,
                                      const tpm_algorithms& algorithms) {
  const std::uint32_t data = data_offset(event, available, algorithms);
  // The size field is the four bytes just before the data. data_offset has checked it against the
  // bytes available, so the sum stays within them.
  return data == 0 ? 0 : data + read_le32(event + data - 4);
}

log_walk walk_event_log(const std::uint8_t* log, std::uint32_t size, tpm_algorithms& algorithms,
                        tagged_event_ids& tags) {
  log_walk walk{false, false, 0};
  std::uint32_t offset = 0;
  if (!read_spec_id(log, size, algorithms, offset)) {
    return walk;
  }
  walk.spec_id = true;
  while (offset < size) {
    const std::uint8_t* event = log + offset;
    const std::uint32_t event_size = crypto_agile_event_size(event, size - offset, algorithms);
    // Stopping here also keeps the loop finite, since a size of 0 would never move the offset.
    if (event_size == 0) {
      break;
    }
    note_tag(event, data_offset(event, size - offset, algorithms), event_size, tags);
    offset += event_size;
    ++walk.events;
  }
  // Holds for a log of the Spec ID event alone, with events at 0; a walk that stopped early leaves
  // offset below size.
  walk.whole = offset == size;
  return walk;
}

final_events_walk walk_final_events(const std::uint8_t* table, std::uint32_t largest_bytes,
                                    const tpm_algorithms& algorithms, tagged_event_ids& tags) {
  final_events_walk walk{};
  const std::uint64_t count = read_le64(table + 8);
  // The 16 header bytes are read in any case and do not count towards largest_bytes.
  const std::uint8_t* events = table + final_events_header_size;
  std::uint32_t offset = 0;
  while (walk.events < count && walk.events < final_events_capacity) {
    const std::uint8_t* event = events + offset;
    const std::uint32_t event_size =
        crypto_agile_event_size(event, largest_bytes - offset, algorithms);
    if (event_size == 0) {
      break;
    }
    note_tag(event, data_offset(event, largest_bytes - offset, algorithms), event_size, tags);
    offset += event_size;
    // Ends are cumulative: events of 112 and 140 bytes give 112 and 252.
    walk.end[walk.events++] = offset;
  }
  return walk;
}
