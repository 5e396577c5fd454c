// A fake EFI_LOAD_FILE2_PROTOCOL on the initial-RAM-disk vendor media device path, as a boot
// manager (or QEMU's firmware with -initrd) offers it: a handle with that device path and the
// protocol, whose LoadFile answers a query without buffer with EFI_BUFFER_TOO_SMALL and the size,
// then fills a buffer that is large enough.
//
//     fake::firmware fw;
//     fake::load_file2 source(fw, {1, 2, 3});
//     source.size_query_status = EFI_SUCCESS;   // a provider that does not follow the protocol
//     ... code under test ...
//     ASSERT_EQ(source.requests.size(), 2u);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "efi_stub/initrd.hpp"
#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/load_file2.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

// The 24 bytes of a device path of one vendor media node with `guid` and an end node.
std::vector<std::uint8_t> vendor_media_path(const EFI_GUID& guid);

struct load_file2 {
  // Installs the protocol and a device path of one vendor media node with `guid` on a new
  // handle; the default is the initial-RAM-disk media GUID.
  load_file2(firmware& fw, std::vector<std::uint8_t> data,
             const EFI_GUID& guid = KELVO_EFI_INITRD_MEDIA_GUID);
  load_file2(const load_file2&) = delete;
  struct record {
    EFI_LOAD_FILE2_PROTOCOL protocol;
    load_file2* owner;
  };
  struct request {
    bool boot_policy;
    bool path_is_end;  // the FilePath handed in is the end node left over by LocateDevicePath
    UINTN size;  // *BufferSize on entry
    bool buffer;  // a buffer was given
  };
  record* interface;
  EFI_HANDLE handle;
  EFI_DEVICE_PATH_PROTOCOL* device_path;
  std::vector<std::uint8_t> data;
  // Answer to a query without buffer instead of EFI_BUFFER_TOO_SMALL (the size is still set).
  std::optional<EFI_STATUS> size_query_status;
  // The size that a query announces instead of the data's (a load still delivers the data).
  std::optional<UINTN> announced_size;
  // Answer to the load into a buffer; a failure writes nothing.
  EFI_STATUS load_status = EFI_SUCCESS;
  std::vector<request> requests;
};

}  // namespace fake
