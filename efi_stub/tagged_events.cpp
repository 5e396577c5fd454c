// Measurement of tagged events into PCR 9.
#include "efi_stub/tagged_events.hpp"

#include <cstdint>

#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/cc_measurement.hpp"

// Indexed by initrd_event and load_options_event, so the order of the rows must match those
// constants. The third field is the number of bytes copied from the text, NUL included (12 + 1 and
// 25 + 1), and has to change with it.
const tagged_event_description tagged_event_row[2] = {
    {9, 0x8F3B22EC, 13, "Kelvo initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

// Size, HeaderSize, HeaderVersion, PCRIndex (or MrIndex), EventType: 18 bytes; then the tagged
// event's two words. Several fields are unaligned, so the event is written byte by byte.
constexpr std::uint32_t event_header_size = 14;
constexpr std::uint32_t tagged_event_offset = 18;
constexpr std::uint32_t tagged_data_offset = 26;

// Writes single bytes, lowest first, so p may have any alignment.
void store_le32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void store_le16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

EFI_STATUS warn(std::uint32_t event, EFI_STATUS status) {
  print_warning("Failed to measure data for event %d: 0x%lx\n", event, status);
  return status;
}

}  // namespace

EFI_STATUS hash_and_log_event_tag(const void* address, std::uint32_t length, std::uint32_t event) {
  const tagged_event_description& row = tagged_event_row[event];
  std::uint32_t data_size = row.tagged_event_data_size;
  std::uint32_t size =
      data_size > 0xFFFFFFFFu - tagged_data_offset ? 0xFFFFFFFFu : tagged_data_offset + data_size;

  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  EFI_CC_MEASUREMENT_PROTOCOL* cc = nullptr;
  std::uint32_t register_index = row.pcr_index;
  locate_protocol(&tcg2);
  if (tcg2 == nullptr) {
    locate_protocol(&cc);
    if (cc == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS status = cc->MapPcrToMrIndex(cc, row.pcr_index, &register_index);
    if (status != EFI_SUCCESS) return warn(event, status);
  }

  std::uint8_t* record = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, size, &record);
  if (status != EFI_SUCCESS) return warn(event, status);
  store_le32(record, size);
  store_le32(record + 4, event_header_size);
  store_le16(record + 8, EFI_TCG2_EVENT_HEADER_VERSION);
  store_le32(record + 10, register_index);
  store_le32(record + 14, EV_EVENT_TAG);
  store_le32(record + tagged_event_offset, row.tagged_event_id);
  store_le32(record + tagged_event_offset + 4, data_size);
  __builtin_memcpy(record + tagged_data_offset, row.tagged_event_data, data_size);

  if (tcg2 != nullptr) {
    status = tcg2->HashLogExtendEvent(tcg2, 0, physical_address(address), length,
                                      reinterpret_cast<EFI_TCG2_EVENT*>(record));
  } else {
    status = cc->HashLogExtendEvent(cc, 0, physical_address(address), length,
                                    reinterpret_cast<EFI_CC_EVENT*>(record));
  }
  free_pool(record);
  if (status != EFI_SUCCESS) return warn(event, status);
  return EFI_SUCCESS;
}
