#include "efi_stub/entry.hpp"

#include "efi_stub/command_line.hpp"
#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/device_tree.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/libfdt_guard.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/placement.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/tpm_log.hpp"
#include "efi_stub/uefi/graphics_output.hpp"
#include "startup/startup.hpp"

EFI_GUID graphics_output_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

namespace {

const char default_command_line[] = "";

// The initial RAM disk may lie up to 512 MiB above the 4 MiB boundary below the kernel.
constexpr std::uint32_t initrd_window_alignment_mask = ~std::uint32_t{0x3FFFFF};
constexpr std::uint32_t initrd_window_size = 0x20000000;
constexpr std::uint32_t initrd_soft_limit = 0xFFFFFFFF;

// Without a runtime-properties table every runtime service counts as supported.
constexpr std::uint32_t runtime_services_mask = 0x3FFF;

void install_memreserve_table() {
  memreserve_entry* entry = nullptr;
  if (allocate_pool(EfiLoaderData, sizeof(memreserve_entry), &entry) != EFI_SUCCESS) {
    print_error("Failed to allocate memreserve entry!\n");
    return;
  }
  entry->size = 0;
  entry->count = 0;
  entry->next = 0;
  if (install_configuration_table(KELVO_EFI_MEMRESERVE_GUID, entry) != EFI_SUCCESS)
    print_error("Failed to install memreserve config table!\n");
}

void decide_virtual_map() {
  const void* table = vendor_table_by_guid(EFI_RT_PROPERTIES_TABLE_GUID);
  auto* properties = static_cast<const EFI_RT_PROPERTIES_TABLE*>(table);
  std::uint32_t supported = properties != nullptr
                                ? properties->RuntimeServicesSupported & runtime_services_mask
                                : runtime_services_mask;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) no_virtual_map = 1;
}

}  // namespace

std::uint32_t initrd_hard_limit(std::uint32_t image_address) {
  // A kernel in the top 512 MiB: the window ends with the address space. A wrapped sum would
  // put the limit below the kernel, or at 0, which the page allocator reads as no limit at all.
  const std::uint32_t base = image_address & initrd_window_alignment_mask;
  // For a kernel at 0x40208000 the base is 0x40000000 and the limit 0x60000000. A base of
  // 0xE0000000 would sum to exactly 0, so it takes 0xFFFFFFFF instead.
  return base > 0xFFFFFFFF - initrd_window_size ? 0xFFFFFFFF : base + initrd_window_size;
}

EFI_STATUS fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** command_line) {
  std::uint32_t size = 0;
  char* text = load_options_to_cmdline(loaded_image, &size);
  if (text == nullptr) {
    print_error("getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (text[0] == 0) status = apply_command_line_options(default_command_line);
  if (status == EFI_SUCCESS && static_cast<std::int32_t>(size) > 0)
    status = apply_command_line_options(text);
  if (status != EFI_SUCCESS) {
    print_error("Failed to parse options\n");
    free_pool(text);
    return status;
  }
  *command_line = text;
  return EFI_SUCCESS;
}

EFI_STATUS boot_after_relocation(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                 std::uint32_t image_address, const char* command_line) {
  EFI_STATUS status = check_cpu_and_record_mode();
  if (status != EFI_SUCCESS) return status;

  framebuffer_record* framebuffer = nullptr;
  UINTN handle_buffer_size = 0;
  if (locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(&handle_buffer_size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    framebuffer = create_framebuffer_record();
    if (framebuffer != nullptr && configure_framebuffer(framebuffer, &graphics_output_guid,
                                                        handle_buffer_size) != EFI_SUCCESS) {
      release_framebuffer_record(framebuffer);
      framebuffer = nullptr;
    }
  }

  keep_measured_log();
  fetch_initial_ramdisk(loaded_image, initrd_soft_limit, initrd_hard_limit(image_address), nullptr);
  install_boot_seed();
  decide_virtual_map();
  install_memreserve_table();

  status = build_tree_and_exit(image_handle, loaded_image, image_address, command_line);
  release_framebuffer_record(framebuffer);
  return status;
}

extern "C" EFI_STATUS image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  system_table = table;
  if (table == nullptr || table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
    return EFI_INVALID_PARAMETER;
  libfdt_guard_saved = libfdt_guard_slot_enter();

  EFI_STATUS status;
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  char* command_line = nullptr;
  std::uint32_t image_address = 0;
  std::uint32_t image_size = 0;
  std::uint32_t reserve_address = 0;
  std::uint32_t reserve_size = 0;

  status = handle_protocol(image_handle, &loaded_image);
  if (status != EFI_SUCCESS) {
    print_error("Failed to get loaded image protocol\n");
  } else if ((status = fetch_command_line(loaded_image, &command_line)) != EFI_SUCCESS) {
    // fetch_command_line has said why.
  } else {
    print_info("Booting Kelvo Kernel...\n");
    status = reserve_kernel_region(&image_address, &image_size, &reserve_address, &reserve_size);
    if (status != EFI_SUCCESS) {
      print_error("Failed to relocate kernel\n");
    } else {
      status = boot_after_relocation(image_handle, loaded_image, image_address, command_line);
      free_pages_range(image_size, image_address);
      free_pages_range(reserve_size, reserve_address);
    }
  }
  libfdt_guard_slot_leave(libfdt_guard_saved);
  return status;
}
