// Files named on the command line, read through the firmware's simple file system.
#include "efi_stub/files.hpp"

#include <cstdint>
#include <cstring>

#include "efi_stub/command_line.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/simple_file_system.hpp"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* cached_path_from_text = nullptr;

namespace {

constexpr std::uint32_t name_units = 256;  // 255 units of name and its NUL
constexpr std::uint32_t largest_total = 0xFFFFFFFF;

// An EFI_FILE_INFO with room for a name of 255 units, the longest that a FAT volume holds.
struct alignas(8) file_info_buffer {
  std::uint8_t fixed[offsetof(EFI_FILE_INFO, FileName)];
  CHAR16 name[name_units];
};
static_assert(sizeof(file_info_buffer) == 592);

std::uint64_t info_field(const file_info_buffer& info, std::size_t offset) {
  std::uint64_t value;
  std::memcpy(&value, info.fixed + offset, sizeof value);
  return value;
}

bool ends_name(CHAR16 unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

void* byte_address(std::uint32_t address, std::uint32_t offset) {
  return reinterpret_cast<void*>(std::uintptr_t{address} + offset);
}

std::uint16_t node_length(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<std::uint16_t>(node->Length[0] | node->Length[1] << 8);
}

bool is_file_path_node(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP &&
         node_length(node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

bool is_separator(CHAR16 unit) { return unit == u'\\' || unit == u'/'; }

// The firmware writes "dir/sub/x.img" after a device as one file-path node per component, so
// the file's name is the text of every file-path node in a row, joined with one separator. A
// node's text need not be aligned nor end with a NUL; the name is cut at the buffer's end and
// always ends inside it.
void take_file_path_text(const EFI_DEVICE_PATH_PROTOCOL* node, CHAR16* name) {
  std::uint32_t length = 0;
  for (; is_file_path_node(node) && length < name_units - 1;
       node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
           reinterpret_cast<const std::uint8_t*>(node) + node_length(node))) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(node) + sizeof(*node);
    const std::uint32_t units = (node_length(node) - sizeof(*node)) / sizeof(CHAR16);
    for (std::uint32_t i = 0; i < units && length < name_units - 1; ++i) {
      CHAR16 unit;
      std::memcpy(&unit, text + i * sizeof(CHAR16), sizeof unit);
      if (unit == 0) break;
      if (i == 0 && length > 0 && !is_separator(name[length - 1]) && !is_separator(unit)) {
        name[length++] = u'\\';
        if (length == name_units - 1) break;
      }
      name[length++] = unit;
    }
  }
  name[length] = 0;
}

// The file system on the device that `path` begins with, and the file's name from the path's
// rest. EFI_NOT_FOUND when the path leads to no file system.
EFI_STATUS find_designated_volume(EFI_DEVICE_PATH_PROTOCOL* path, CHAR16* name,
                                  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** volume) {
  EFI_HANDLE handle = nullptr;
  if (locate_device_path<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(&path, &handle) != EFI_SUCCESS ||
      handle_protocol(handle, volume) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_FILEPATH_DP) {
    print_warning("Unexpected device path node type: (%x, %x)\n", path->Type, path->SubType);
    return EFI_LOAD_ERROR;
  }
  take_file_path_text(path, name);
  return EFI_SUCCESS;
}

// The volume that a device-path text at the start of the name designates. EFI_UNSUPPORTED and
// EFI_NOT_FOUND tell the caller to use the image's own volume instead.
EFI_STATUS open_designated_volume(CHAR16* name, EFI_FILE_PROTOCOL** root) {
  if (cached_path_from_text == nullptr && (locate_protocol(&cached_path_from_text) != EFI_SUCCESS ||
                                           cached_path_from_text == nullptr)) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL* path = cached_path_from_text->ConvertTextToDevicePath(name);
  if (path == nullptr) return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  EFI_STATUS status = find_designated_volume(path, name, &volume);
  // The converted path is ours to give back, and nothing of it is needed once the name is out.
  free_pool(path);
  if (status != EFI_SUCCESS) return status;

  status = volume->OpenVolume(volume, root);
  if (status != EFI_SUCCESS) print_error("Failed to open volume\n");
  return status;
}

EFI_STATUS open_own_volume(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, EFI_FILE_PROTOCOL** root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  EFI_STATUS status = handle_protocol(loaded_image->DeviceHandle, &volume);
  if (status != EFI_SUCCESS) {
    print_error("Failed to handle fs_proto\n");
    return status;
  }
  status = volume->OpenVolume(volume, root);
  if (status != EFI_SUCCESS) print_error("Failed to open volume\n");
  return status;
}

// Grows the load buffer to `new_total` bytes when that needs more pages, keeping what it held.
EFI_STATUS make_room(std::uint32_t* address, std::uint32_t total, std::uint32_t new_total,
                     std::uint32_t soft_limit, std::uint32_t hard_limit) {
  if (pages_for(new_total) <= pages_for(total)) return EFI_SUCCESS;
  std::uint32_t grown = 0;
  EFI_STATUS status;
  if (soft_limit < hard_limit) {
    status = claim_pages_below(new_total, &grown, soft_limit);
    if (status == EFI_OUT_OF_RESOURCES) status = claim_pages_below(new_total, &grown, hard_limit);
  } else {
    status = claim_pages_below(new_total, &grown, hard_limit);
  }
  if (status != EFI_SUCCESS) return status;
  if (*address != 0) {
    std::memcpy(byte_address(grown, 0), byte_address(*address, 0), total);
    free_pages_range(total, *address);
  }
  *address = grown;
  return EFI_SUCCESS;
}

// Reads `size` bytes to `destination` with as few Read calls as the firmware allows. A Read
// that succeeds without delivering, or that claims more than was asked for, would leave the
// loop without an end or let it run past the pages: both count as a device error.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, std::uint8_t* destination, std::uint32_t size) {
  std::uint32_t remaining = size;
  while (remaining > 0) {
    UINTN count = remaining;
    EFI_STATUS status = file->Read(file, &count, destination);
    if (status != EFI_SUCCESS) return status;
    if (count == 0 || count > remaining) return EFI_DEVICE_ERROR;
    destination += count;
    remaining -= static_cast<std::uint32_t>(count);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, const CHAR16* option,
                             std::int32_t option_size, std::uint32_t soft_limit,
                             std::uint32_t hard_limit, std::uint32_t* load_address,
                             std::uint32_t* load_size) {
  if (load_address == nullptr || load_size == nullptr) return EFI_INVALID_PARAMETER;

  void* options = loaded_image->LoadOptions;
  std::uint32_t options_size = loaded_image->LoadOptionsSize;
  adjust_load_options(&options, &options_size);
  const CHAR16* text = static_cast<const CHAR16*>(options);
  // Load options that are absent (NULL) count as empty whatever size the firmware gives.
  std::uint32_t units = text == nullptr ? 0 : options_size / sizeof(CHAR16);
  const std::uint32_t option_units = static_cast<std::uint32_t>(option_size) / sizeof(CHAR16);

  std::uint32_t total = 0;
  std::uint32_t address = 0;
  // The name has a buffer of its own: GetInfo overwrites the record, and a name that turns out
  // to be a directory is still named in its message.
  CHAR16 name[name_units];
  file_info_buffer info;

  for (;;) {
    // No word boundary: the option counts wherever its units stand. At least one unit must
    // follow it.
    std::uint32_t at = 0;
    while (option_units + at < units &&
           std::memcmp(text + at, option, static_cast<std::size_t>(option_size)) != 0) {
      ++at;
    }
    if (option_units + at >= units) break;

    std::uint32_t k = at + option_units;
    while (k < units && is_separator(text[k])) ++k;
    std::uint32_t length = 0;
    while (length < name_units - 1 && k < units) {
      const CHAR16 unit = text[k++];
      if (ends_name(unit)) break;
      name[length++] = unit;
    }
    name[length] = 0;
    text += k;
    units -= k;

    EFI_FILE_PROTOCOL* root = nullptr;
    EFI_STATUS status = open_designated_volume(name, &root);
    if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) {
      status = open_own_volume(loaded_image, &root);
    }
    if (status != EFI_SUCCESS) {
      free_pages_range(total, address);
      return status;
    }

    for (std::uint32_t i = 0; name[i] != 0; ++i) {
      if (name[i] == u'/') name[i] = u'\\';
    }

    EFI_FILE_PROTOCOL* file = nullptr;
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
      print_error("Failed to open file: %ls\n", name);
      root->Close(root);
      free_pages_range(total, address);
      return status;
    }

    UINTN info_size = sizeof info;
    EFI_GUID info_id = EFI_FILE_INFO_ID;
    status = file->GetInfo(file, &info_id, &info_size, &info);
    // An answer that claims more than the record holds, or less than its fixed part, leaves the
    // size and the attributes in doubt.
    if (status == EFI_SUCCESS &&
        (info_size > sizeof info || info_size < offsetof(EFI_FILE_INFO, FileName))) {
      status = EFI_BAD_BUFFER_SIZE;
    }
    if (status != EFI_SUCCESS) {
      print_error("Failed to get file info\n");
      file->Close(file);
      root->Close(root);
      free_pages_range(total, address);
      return status;
    }
    // A directory opens like a file, but what Read gives for it is its entries, in records that
    // the firmware writes as it likes: nothing of it belongs in the load buffer.
    if ((info_field(info, offsetof(EFI_FILE_INFO, Attribute)) & EFI_FILE_DIRECTORY) != 0) {
      print_error("Failed to open file: %ls is a directory\n", name);
      file->Close(file);
      root->Close(root);
      free_pages_range(total, address);
      return EFI_ACCESS_DENIED;
    }
    const std::uint64_t file_size = info_field(info, offsetof(EFI_FILE_INFO, FileSize));

    // The total and the page arithmetic are 32 bits wide: a file that would carry the total past
    // that is refused before anything is allocated or read for it.
    status = file_size > largest_total - total
                 ? EFI_OUT_OF_RESOURCES
                 : make_room(&address, total, total + static_cast<std::uint32_t>(file_size),
                             soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
      print_error("Failed to allocate memory for files\n");
      file->Close(file);
      root->Close(root);
      free_pages_range(total, address);
      return status;
    }
    const std::uint32_t new_total = total + static_cast<std::uint32_t>(file_size);

    status = read_whole_file(file, static_cast<std::uint8_t*>(byte_address(address, total)),
                             new_total - total);
    if (status != EFI_SUCCESS) {
      print_error("Failed to read file\n");
      file->Close(file);
      root->Close(root);
      free_pages_range(new_total, address);
      return status;
    }
    file->Close(file);
    root->Close(root);
    total = new_total;
  }

  *load_address = address;
  *load_size = total;
  return total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
