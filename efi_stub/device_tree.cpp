// The kernel's device tree, the exit from boot services and the hand-over to the start-up stage.
#include "efi_stub/device_tree.hpp"

#include <cstdint>
#include <cstring>

#include <libfdt.h>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/exit.hpp"
#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/libfdt_guard.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/secure_boot.hpp"
#include "startup/startup.hpp"

namespace {

// The tree gets a fixed buffer; the kernel receives the pages, the tree itself is packed.
constexpr std::uint32_t tree_buffer_size = 0x200000;
constexpr std::uint32_t below_4gib = 0xFFFFFFFF;
constexpr std::uint32_t fdt_totalsize_offset = 4;

// Placeholders of the final lengths, so that the exit callback can fill them in place without
// moving anything in the packed tree.
constexpr std::uint8_t placeholder_64[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t placeholder_32[4] = {0xFF, 0xFF, 0xFF, 0xFF};

struct source_tree {
  void* address;
  std::uint32_t size;
  bool from_files;  // pages of ours; a firmware table stays the firmware's
};

void* as_pointer(std::uint32_t address) { return reinterpret_cast<void*>(std::uintptr_t{address}); }

// Empties the reservations and writes /chosen; false when the tree cannot take it.
bool write_chosen(void* tree, const char* command_line) {
  const int count = fdt_num_mem_rsv(tree);
  for (int i = count - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);

  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  const std::size_t length = std::strlen(command_line);
  if (length != 0 &&
      fdt_setprop(tree, chosen, "bootargs", command_line, static_cast<int>(length + 1)) != 0) {
    return false;
  }

  // Adding properties may move /chosen.
  chosen = fdt_subnode_offset(tree, 0, "chosen");
  const fdt64_t table = cpu_to_fdt64(reinterpret_cast<std::uintptr_t>(system_table));
  return fdt_setprop(tree, chosen, "kelvo,uefi-system-table", &table, sizeof table) == 0 &&
         fdt_setprop(tree, chosen, "kelvo,uefi-mmap-start", placeholder_64,
                     sizeof placeholder_64) == 0 &&
         fdt_setprop(tree, chosen, "kelvo,uefi-mmap-size", placeholder_32, sizeof placeholder_32) ==
             0 &&
         fdt_setprop(tree, chosen, "kelvo,uefi-mmap-desc-size", placeholder_32,
                     sizeof placeholder_32) == 0 &&
         fdt_setprop(tree, chosen, "kelvo,uefi-mmap-desc-ver", placeholder_32,
                     sizeof placeholder_32) == 0;
}

// Copies the source (or makes an empty tree) into the new buffer and writes /chosen.
bool construct_tree(void* tree, const source_tree& source, const char* command_line) {
  if (source.address != nullptr) {
    if (fdt_check_header(source.address) != 0) {
      print_error("Device Tree header not valid!\n");
      return false;
    }
    if (source.size != 0 &&
        source.size <
            load_be32(static_cast<const std::uint8_t*>(source.address) + fdt_totalsize_offset)) {
      print_error("Truncated device tree! foo!\n");
      return false;
    }
    if (fdt_open_into(source.address, tree, tree_buffer_size) != 0) return false;
  } else {
    if (fdt_create_empty_tree(tree, tree_buffer_size) != 0) return false;
    const fdt32_t two = cpu_to_fdt32(2);
    const int root = fdt_path_offset(tree, "/");
    fdt_setprop(tree, root, "#address-cells", &two, sizeof two);
    fdt_setprop(tree, root, "#size-cells", &two, sizeof two);
  }
  return write_chosen(tree, command_line);
}

// After the exit: a failed SetVirtualAddressMap leaves the runtime regions unmapped, which the
// kernel recognises by an all-ones virtual address.
void enter_virtual_mode(exit_context* context, std::uint32_t descriptor_size,
                        std::uint32_t descriptor_version) {
  EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
      UINTN{context->runtime_list_length} * descriptor_size, descriptor_size, descriptor_version,
      reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(context->runtime_list));
  if (status == EFI_SUCCESS) return;
  memory_map_buffer* map = context->memory_map;
  std::uint8_t* descriptors = memory_map_descriptors(map);
  const std::uint32_t count = descriptor_count(map->memory_map_size, map->descriptor_size);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* descriptor = descriptors + std::size_t{i} * map->descriptor_size;
    if ((descriptor_attribute(descriptor) & EFI_MEMORY_RUNTIME) != 0) {
      set_descriptor_virtual_start(descriptor, ~std::uint64_t{0});
    }
  }
}

// `dtb=` files only when Secure Boot is known to be off, else the firmware's tree, else none.
// False when named files could not be loaded.
bool choose_source(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, const char* command_line,
                   source_tree* source) {
  if (query_secure_boot_state() == sb_state_disabled) {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    EFI_STATUS status =
        load_option_files(loaded_image, u"dtb=", 8, below_4gib, below_4gib, &address, &size);
    if (status == EFI_SUCCESS) {
      *source = {as_pointer(address), size, true};
      print_info("Using DTB from command line\n");
      return true;
    }
    if (status != EFI_NOT_READY) {
      print_error("Failed to load device tree!\n");
      return false;
    }
  } else if (std::strstr(command_line, "dtb=") != nullptr) {
    print_error("Ignoring DTB from command line.\n");
  }
  source->address = find_firmware_device_tree(&source->size);
  if (source->address != nullptr) {
    print_info("Using DTB from configuration table\n");
  } else {
    print_info("Generating empty DTB\n");
  }
  return true;
}

}  // namespace

std::uint32_t load_be32(const void* address) {
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void* find_firmware_device_tree(std::uint32_t* size) {
  void* tree = vendor_table_by_guid(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    print_error("Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = load_be32(static_cast<const std::uint8_t*>(tree) + fdt_totalsize_offset);
  return tree;
}

EFI_STATUS build_tree_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               std::uint32_t kernel_destination, const char* command_line) {
  exit_context context{};
  std::uint32_t descriptor_size = 0;
  std::uint32_t descriptor_version = 0;
  if (!no_virtual_map) {
    EFI_STATUS status = allocate_runtime_list(&context.runtime_list, &context.runtime_list_size,
                                              &descriptor_size, &descriptor_version);
    if (status != EFI_SUCCESS) {
      print_error("Unable to retrieve UEFI memory map.\n");
      print_error("Failed to update FDT and exit boot services\n");
      return status;
    }
  }

  source_tree source{nullptr, 0, false};
  std::uint32_t tree_address = 0;
  // Each step below either succeeds or says why and leaves what it holds to the failure path.
  bool tree_held = false;
  bool failed = !choose_source(loaded_image, command_line, &source);
  if (!failed) {
    print_info("Exiting boot services...\n");
    if (claim_pages_below(tree_buffer_size, &tree_address, below_4gib) == EFI_SUCCESS) {
      tree_held = true;
    } else {
      print_error("Unable to allocate memory for new device tree.\n");
      failed = true;
    }
  }
  void* tree = as_pointer(tree_address);
  if (!failed && !construct_tree(tree, source, command_line)) {
    print_error("Unable to construct new device tree.\n");
    failed = true;
  }
  if (!failed) {
    fdt_pack(tree);
    context.tree_address = tree;
    if (finish_boot_services(image_handle, &context, patch_memory_map_properties) != EFI_SUCCESS) {
      print_error("Exit boot services failed.\n");
      failed = true;
    }
  }

  if (failed) {
    if (tree_held) free_pages_range(tree_buffer_size, tree_address);
    if (source.from_files) {
      free_pages_range(source.size, static_cast<std::uint32_t>(
                                        reinterpret_cast<std::uintptr_t>(source.address)));
    }
    if (!no_virtual_map) free_pool(context.runtime_list);
    print_error("Failed to update FDT and exit boot services\n");
    return EFI_LOAD_ERROR;
  }

  // Boot services are gone: from here on only runtime services, no messages, no memory.
  if (!no_virtual_map) enter_virtual_mode(&context, descriptor_size, descriptor_version);
  record_cpu_mode_at_exit();
  libfdt_guard_slot_leave(libfdt_guard_saved);
  uefi_handover(kernel_destination, tree,
                load_be32(static_cast<const std::uint8_t*>(tree) + fdt_totalsize_offset));
}
