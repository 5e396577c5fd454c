// Fake volumes with files (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL) and a fake
// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL that turns names into device paths leading to them.
//
//     fake::firmware fw;
//     fake::volume own(fw, fw.device_handle());          // the image's own volume
//     own.add_file(u"initrd", bytes);
//     fake::volume usb(fw, nullptr, fake::vendor_path(7));  // a volume of its own
//     fake::path_from_text text(fw);
//     text.map_prefix(u"usb:", fake::vendor_path(7));      // "usb:\a/b" = usb's path + file
//                                                          // nodes "\a" and "b"
//
// Every protocol function goes through the firmware's gate ("Volume.OpenVolume", "File.Open",
// "File.Read", ...), so it is logged and can be made to fail. Each volume counts the file
// handles that are open, so that a test sees every one closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/device_path_from_text.hpp"
#include "efi_stub/uefi/simple_file_system.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

// A vendor media node whose GUID carries `id`, and the device path of that node alone.
std::vector<std::uint8_t> vendor_node(std::uint32_t id);
std::vector<std::uint8_t> vendor_path(std::uint32_t id);
// A file-path node with the units of `text` (and a NUL unit unless `with_nul` is false).
std::vector<std::uint8_t> file_path_node(std::u16string_view text, bool with_nul = true);
std::vector<std::uint8_t> end_node();

struct fake_file {
  std::u16string name;
  std::vector<std::uint8_t> data;
  std::optional<UINT64> reported_size;  // FileSize when it differs from the data's size
  bool directory = false;
};

class volume {
 public:
  // Installs the protocol on `handle`, or on a new handle when it is null, together with
  // `device_path` (a whole path, end node included) when one is given.
  volume(firmware& fw, EFI_HANDLE handle, std::vector<std::uint8_t> device_path = {});
  volume(const volume&) = delete;

  void add_file(std::u16string name, std::vector<std::uint8_t> data,
                std::optional<UINT64> reported_size = std::nullopt);
  // A directory opens like a file. As on the firmware's FAT volumes (measured under QEMU),
  // GetInfo gives it the directory attribute, a size of 8192 bytes and its last component as
  // FileName. Each Read gives one EFI_FILE_INFO record of a file whose name begins with the
  // directory's name and '\' (EFI_BUFFER_TOO_SMALL with the record's size when it does not
  // fit), then 0 bytes at the end, as the UEFI specification describes it; the firmware's FAT
  // driver instead takes a data abort when asked for the directory's 8192 bytes at once.
  void add_directory(std::u16string name);

  EFI_HANDLE handle() const { return handle_; }
  // Names are matched exactly, as the firmware under QEMU does.
  std::vector<std::u16string> opened;  // every name that Open was asked for
  unsigned open_handles = 0;  // root and file handles not yet closed
  unsigned bad_closes = 0;  // Close of a handle that was not open
  std::size_t read_limit = 0;  // most bytes one Read delivers (0: no limit)
  UINTN read_overstatement = 0;  // added to the count that Read reports
  UINTN reported_info_size = 0;  // GetInfo's answered size after its record (0: the record's)

  struct open_record {
    EFI_FILE_PROTOCOL protocol;
    volume* owner;
    int file;  // index into files_, -1 for the root
    std::size_t position;
    bool open;
  };

 private:
  firmware& fw_;
  EFI_HANDLE handle_;
  std::vector<fake_file> files_;
  std::vector<open_record*> records_;  // in firmware memory, reused once closed
  struct record {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    volume* owner;
  };
  record* interface_ = nullptr;
  open_record* new_record(int file);
  friend struct file_thunks;
};

class path_from_text {
 public:
  explicit path_from_text(firmware& fw);
  path_from_text(const path_from_text&) = delete;

  // A text that begins with `prefix` becomes `path` (without its end node) followed by the
  // nodes of the rest of the text, or by `node` alone when given. The rest, and any text
  // without a mapped prefix, becomes one file-path node per '/'-separated component, as the
  // firmware writes it (see convert_path in fake_files.cpp for the rules it shares with the
  // firmware). The converted path is a pool block that the caller must free.
  void map_prefix(std::u16string prefix, std::vector<std::uint8_t> path,
                  std::optional<std::vector<std::uint8_t>> node = std::nullopt);
  bool answer_null = false;  // ConvertTextToDevicePath answers NULL
  std::vector<std::u16string> converted;

  struct record {
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol;
    path_from_text* owner;
  };

 private:
  firmware& fw_;
  struct mapping {
    std::u16string prefix;
    std::vector<std::uint8_t> path;
    std::optional<std::vector<std::uint8_t>> node;
  };
  std::vector<mapping> mappings_;
  friend struct file_thunks;
};

}  // namespace fake
