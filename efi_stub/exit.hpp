// Leaving the firmware: the final memory map, ExitBootServices and the callback that writes
// the map's location and format into the kernel's device tree.
//
// `build_tree_and_exit` (device_tree.hpp) runs `finish_boot_services` with
// `patch_memory_map_properties` as the callback; `finish_boot_services` calls it after every
// GetMemoryMap of the final map, so the tree always describes the map whose key went to
// ExitBootServices.
#pragma once

#include <cstdint>

#include "efi_stub/memory_map.hpp"
#include "efi_stub/uefi.hpp"

// Lives on the stack of `build_tree_and_exit` and reaches the callback through
// `finish_boot_services`.
struct exit_context {
  memory_map_buffer* memory_map;  // the final map, set by every callback run
  std::uint8_t* runtime_list;  // runtime descriptors with their virtual addresses
  std::uint32_t runtime_list_length;  // descriptors in `runtime_list`
  void* tree_address;  // the kernel's device tree, packed, with placeholders
  std::uint32_t runtime_list_size;  // bytes of room in `runtime_list`
};

using exit_callback = EFI_STATUS (*)(memory_map_buffer* map, exit_context* context);

// The exit callback: virtual addresses, then the four memory-map properties of /chosen
// rewritten in place. EFI_LOAD_ERROR when /chosen or a placeholder is missing, or when the
// runtime list is too small. Calls no firmware service.
EFI_STATUS patch_memory_map_properties(memory_map_buffer* map, exit_context* context);

// Switches PCI bus mastering off when asked to, publishes the final memory map, runs the
// callback and calls ExitBootServices, once more after a fresh map when the firmware answers
// EFI_INVALID_PARAMETER. EFI_SUCCESS means boot services are gone.
EFI_STATUS finish_boot_services(EFI_HANDLE image_handle, exit_context* context,
                                exit_callback callback);
