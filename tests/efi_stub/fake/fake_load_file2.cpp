/*
 * Serves a byte vector through LoadFile, following the usual two-step exchange of size query and
 * load. The constructor places a record in firmware memory that ties the protocol to its
 * load_file2, and LoadFile finds the object again through that record. The test steers the answers
 * by changing the object's fields between calls, so the object must outlive every call to the
 * protocol.
 */
#include "tests/efi_stub/fake/fake_load_file2.hpp"

#include <cstdio>
#include <cstring>
#include <new>

namespace fake {

namespace {

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                     BOOLEAN boot_policy, UINTN* size, void* buffer) {
  // Works because `protocol` is the first member of record, so both share one address; it must
  // stay first.
  auto* rec = reinterpret_cast<load_file2::record*>(self);
  char detail[64];
  std::snprintf(detail, sizeof detail, "%u, %lu, %s", boot_policy,
                size ? static_cast<unsigned long>(*size) : 0ul, buffer ? "buffer" : "null");
  return firmware::current().gate("LoadFile2.LoadFile", detail, [&]() -> EFI_STATUS {
    load_file2& owner = *rec->owner;
    bool at_end = path != nullptr && path->Type == END_DEVICE_PATH_TYPE &&
                  path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // Recorded ahead of the argument checks, so rejected requests count too.
    owner.requests.push_back({boot_policy != 0, at_end, size ? *size : 0, buffer != nullptr});
    if (size == nullptr || path == nullptr) return EFI_INVALID_PARAMETER;
    if (boot_policy) return EFI_UNSUPPORTED;
    if (!at_end) return EFI_NOT_FOUND;
    // With 3 bytes of data, a null buffer or a *size of 2 sets *size to 3 and answers
    // EFI_BUFFER_TOO_SMALL. announced_size and size_query_status apply to the null buffer alone.
    if (buffer == nullptr || *size < owner.data.size()) {
      *size = buffer == nullptr && owner.announced_size ? *owner.announced_size : owner.data.size();
      if (buffer == nullptr && owner.size_query_status) return *owner.size_query_status;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Tested after the size, so a buffer that is too small never sees load_status.
    if (owner.load_status != EFI_SUCCESS) return owner.load_status;
    if (!owner.data.empty()) std::memcpy(buffer, owner.data.data(), owner.data.size());
    *size = owner.data.size();
    return EFI_SUCCESS;
  });
}

}  // namespace

std::vector<std::uint8_t> vendor_media_path(const EFI_GUID& guid) {
  // The node length is 20, a 4-byte header plus the 16-byte GUID, stored low byte first; the end
  // node adds 4 more.
  std::vector<std::uint8_t> path = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0};
  auto* g = reinterpret_cast<const std::uint8_t*>(&guid);
  path.insert(path.end(), g, g + sizeof guid);
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

load_file2::load_file2(firmware& fw, std::vector<std::uint8_t> bytes, const EFI_GUID& guid)
    : data(std::move(bytes)) {
  interface = new (fw.firmware_memory(sizeof(record))) record{};
  interface->owner = this;
  interface->protocol.LoadFile = load_file;
  std::vector<std::uint8_t> path = vendor_media_path(guid);
  device_path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(fw.firmware_memory(path.size()));
  std::memcpy(device_path, path.data(), path.size());
  handle = fw.new_handle();
  fw.install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device_path);
  fw.install(handle, &interface->protocol);
}

}  // namespace fake
