/*
 * Answers random-number requests with a predictable byte sequence, so a test can compare what the
 * code under test received with handed_out. get_rng finds its rng through the record that the
 * constructor placed in firmware memory, notes the request, picks a status by algorithm and only
 * then delivers bytes. The rng must outlive the use of its protocol.
 */
#include "tests/efi_stub/fake/fake_rng.hpp"

#include <cstdio>
#include <new>

namespace fake {

namespace {

std::string algorithm_name(const EFI_RNG_ALGORITHM* algorithm) {
  if (algorithm == nullptr) return "default";
  if (*algorithm == EFI_RNG_ALGORITHM_RAW) return "raw";
  char text[16];
  std::snprintf(text, sizeof text, "%08x", algorithm->Data1);
  return text;
}

EFI_STATUS get_info(EFI_RNG_PROTOCOL*, UINTN* list_size, EFI_RNG_ALGORITHM* list) {
  return firmware::current().gate("Rng.GetInfo", "", [&]() -> EFI_STATUS {
    if (list_size == nullptr) return EFI_INVALID_PARAMETER;
    // The list has one entry. A *list_size of 0 is answered with the size needed, even when `list`
    // is null.
    if (*list_size < sizeof(EFI_RNG_ALGORITHM)) {
      *list_size = sizeof(EFI_RNG_ALGORITHM);
      return EFI_BUFFER_TOO_SMALL;
    }
    if (list == nullptr) return EFI_INVALID_PARAMETER;
    list[0] = EFI_RNG_ALGORITHM_RAW;
    *list_size = sizeof(EFI_RNG_ALGORITHM);
    return EFI_SUCCESS;
  });
}

EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, EFI_RNG_ALGORITHM* algorithm, UINTN length,
                   UINT8* value) {
  // Needs `protocol` to remain the first member of record.
  auto* rec = reinterpret_cast<rng::record*>(self);
  std::string name = algorithm_name(algorithm);
  char detail[64];
  std::snprintf(detail, sizeof detail, "%s, %lu", name.c_str(), static_cast<unsigned long>(length));
  return firmware::current().gate("Rng.GetRNG", detail, [&]() -> EFI_STATUS {
    rng& owner = *rec->owner;
    // Comes before the checks, so requests with a null buffer or zero length are listed too.
    owner.requests.push_back({name, length});
    if (value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
    // Comparing the name is enough: other GUIDs become eight hex digits, which can never equal
    // "raw".
    EFI_STATUS status = algorithm == nullptr ? owner.default_status
                        : name == "raw"      ? owner.raw_status
                                             : EFI_UNSUPPORTED;
    if (status != EFI_SUCCESS) return status;
    for (UINTN i = 0; i < length; ++i) {
      value[i] = owner.next_byte;
      owner.handed_out.push_back(owner.next_byte);
      // Skips 0 on wrap-around: from 0xFE, three bytes are 0xFE, 0xFF, 0x01. The sequence runs on
      // across requests.
      owner.next_byte = owner.next_byte == 0xFF ? 1 : owner.next_byte + 1;
    }
    return EFI_SUCCESS;
  });
}

}  // namespace

rng::rng(firmware& fw) {
  interface = new (fw.firmware_memory(sizeof(record))) record{};
  interface->owner = this;
  interface->protocol.GetInfo = get_info;
  interface->protocol.GetRNG = get_rng;
  handle = fw.new_handle();
  fw.install(handle, &interface->protocol);
}

}  // namespace fake
