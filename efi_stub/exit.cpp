// The exit from boot services and its device-tree callback.
#include "efi_stub/exit.hpp"

#include <cstdint>
#include <cstring>

#include <libfdt.h>

#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pci.hpp"

namespace {

void withdraw_memory_map(memory_map_buffer* map) {
  install_configuration_table(KELVO_EFI_MEMORY_MAP_GUID, nullptr);
  free_pool(map);
}

template <typename T>
bool replace_placeholder(void* tree, int node, const char* name, T value) {
  return fdt_setprop_inplace(tree, node, name, &value, sizeof value) == 0;
}

}  // namespace

EFI_STATUS patch_memory_map_properties(memory_map_buffer* map, exit_context* context) {
  context->memory_map = map;
  if (!assign_virtual_addresses(memory_map_descriptors(map), map->memory_map_size,
                                map->descriptor_size, context->runtime_list,
                                context->runtime_list_size, &context->runtime_list_length)) {
    return EFI_LOAD_ERROR;
  }

  void* tree = context->tree_address;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return EFI_LOAD_ERROR;
  const std::uint64_t start = reinterpret_cast<std::uintptr_t>(memory_map_descriptors(map));
  if (!replace_placeholder(tree, chosen, "kelvo,uefi-mmap-start", cpu_to_fdt64(start)) ||
      !replace_placeholder(tree, chosen, "kelvo,uefi-mmap-size",
                           cpu_to_fdt32(map->memory_map_size)) ||
      !replace_placeholder(tree, chosen, "kelvo,uefi-mmap-desc-size",
                           cpu_to_fdt32(map->descriptor_size)) ||
      !replace_placeholder(tree, chosen, "kelvo,uefi-mmap-desc-ver",
                           cpu_to_fdt32(map->descriptor_version))) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS finish_boot_services(EFI_HANDLE image_handle, exit_context* context,
                                exit_callback callback) {
  if (pci_dma_off) stop_pci_dma_before_exit();

  memory_map_buffer* map = nullptr;
  EFI_STATUS status = snapshot_memory_map(&map, true);
  if (status != EFI_SUCCESS) return status;

  status = callback(map, context);
  if (status != EFI_SUCCESS) {
    withdraw_memory_map(map);
    return status;
  }

  status = boot_services()->ExitBootServices(image_handle, map->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed since it was taken (the firmware's answer to a stale key). From here on
  // only GetMemoryMap may be called before the next ExitBootServices, and a failure leaves the
  // published buffer as it is: the firmware may already have begun to shut down.
  status = refill_memory_map(map);
  if (status != EFI_SUCCESS) return status;
  status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  return boot_services()->ExitBootServices(image_handle, map->map_key);
}
