#include "efi_stub/initrd.hpp"

#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/tagged_events.hpp"
#include "efi_stub/uefi/load_file2.hpp"

namespace {

constexpr CHAR16 initrd_option[] = u"initrd=";
constexpr std::int32_t initrd_option_size = sizeof(initrd_option) - sizeof(CHAR16);
static_assert(initrd_option_size == 14);

// Loaded data and the pages that hold it. The two sizes differ only when a LoadFile2 provider
// delivers fewer bytes than it announced; the pages always go back by what was claimed.
struct initrd_data {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t claimed = 0;
};

// The data of the LoadFile2 provider on the vendor media path. EFI_NOT_FOUND when there is no
// such provider or no room for its data below the limit; EFI_LOAD_ERROR when the provider fails.
EFI_STATUS load_from_media(std::uint32_t hard_limit, initrd_data* data) {
  // The firmware gets a copy: it moves the path pointer past the part that it matched, and the
  // image's read-only data is none of its business.
  initrd_media_device_path media = initrd_vendor_media_path;
  EFI_DEVICE_PATH_PROTOCOL* path = &media.vendor;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = locate_device_path<EFI_LOAD_FILE2_PROTOCOL>(&path, &handle);
  if (status != EFI_SUCCESS) return status;
  EFI_LOAD_FILE2_PROTOCOL* loader = nullptr;
  status = handle_protocol(handle, &loader);
  if (status != EFI_SUCCESS) return status;

  UINTN size = 0;
  if (loader->LoadFile(loader, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return EFI_LOAD_ERROR;
  std::uint32_t claimed = static_cast<std::uint32_t>(size);
  std::uint32_t address = 0;
  status = claim_pages_below(claimed, &address, hard_limit);
  if (status != EFI_SUCCESS) return status;

  size = claimed;
  void* buffer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  if (loader->LoadFile(loader, path, 0, &size, buffer) != EFI_SUCCESS) {
    free_pages_range(claimed, address);
    return EFI_LOAD_ERROR;
  }
  // Nothing beyond the claimed pages is the kernel's, whatever the provider reports.
  if (size > claimed) size = claimed;

  print_info("Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\n");
  if (size != 0 &&
      hash_and_log_event_tag(buffer, static_cast<std::uint32_t>(size), initrd_event) == EFI_SUCCESS)
    print_info("Measured initrd data into PCR 9\n");
  *data = {address, static_cast<std::uint32_t>(size), claimed};
  return EFI_SUCCESS;
}

EFI_STATUS describe_for_kernel(const initrd_data& data, initrd_location_table** table_out) {
  initrd_location_table* table = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, sizeof(initrd_location_table), &table);
  if (status != EFI_SUCCESS) {
    free_pages_range(data.claimed, data.address);
    return status;
  }
  table->base = data.address;
  table->size = data.size;
  status = install_configuration_table(KELVO_EFI_INITRD_MEDIA_GUID, table);
  if (status != EFI_SUCCESS) {
    free_pool(table);
    free_pages_range(data.claimed, data.address);
    return status;
  }
  if (table_out != nullptr) *table_out = table;
  return EFI_SUCCESS;
}

EFI_STATUS report_failure(EFI_STATUS status) {
  print_error("Failed to load initrd: 0x%lx\n", status);
  return status;
}

}  // namespace

EFI_STATUS fetch_initial_ramdisk(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, std::uint32_t soft_limit,
                                 std::uint32_t hard_limit, initrd_location_table** table_out) {
  if (initrd_off) return EFI_SUCCESS;

  initrd_data data;
  EFI_STATUS status = load_from_media(hard_limit, &data);
  if (status == EFI_NOT_FOUND) {
    // No provider: the command line may still name files. A provider that exists but fails
    // is an error of its own, not a reason to look elsewhere.
    if (loaded_image == nullptr) return EFI_SUCCESS;
    status = load_option_files(loaded_image, initrd_option, initrd_option_size, soft_limit,
                               hard_limit, &data.address, &data.size);
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
    if (status != EFI_SUCCESS) return report_failure(status);
    data.claimed = data.size;
    print_info("Loaded initrd from command line option\n");
  } else if (status != EFI_SUCCESS) {
    return report_failure(status);
  }

  status = describe_for_kernel(data, table_out);
  if (status != EFI_SUCCESS) return report_failure(status);
  return EFI_SUCCESS;
}
