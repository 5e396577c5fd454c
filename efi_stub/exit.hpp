// Leaving the firmware: the kernel's device tree, the final memory map, ExitBootServices and the
// hand-over to the start-up stage.
//
// `build_tree_and_exit` is the last step of the boot flow and returns only when it failed. It
// builds the tree, then lets `finish_boot_services` take the final map and leave boot services;
// `finish_boot_services` calls `patch_memory_map_properties` after every GetMemoryMap of the
// final map, so the tree always describes the map whose key went to ExitBootServices.
#pragma once

#include <cstdint>

#include "efi_stub/memory.hpp"
#include "efi_stub/uefi.hpp"

KELVO_HIDDEN_BEGIN

// Lives on the stack of `build_tree_and_exit` and reaches the callback through
// `finish_boot_services`.
struct exit_context {
  memory_map_buffer* memory_map;       // the final map, set by every callback run
  std::uint8_t* runtime_list;          // runtime descriptors with their virtual addresses
  std::uint32_t runtime_list_length;   // descriptors in `runtime_list`
  void* tree_address;                  // the kernel's device tree, packed, with placeholders
  std::uint32_t runtime_list_size;     // bytes of room in `runtime_list`
};

using exit_callback = EFI_STATUS (*)(memory_map_buffer* map, exit_context* context);

// Virtual addresses are handed out upward from here, region after region.
constexpr std::uint64_t runtime_virtual_base = 0x20000000;

// The pool buffer for the runtime descriptors, sized by a probe of the map (no spare room), and
// the probe's descriptor size and version for SetVirtualAddressMap. EFI_LOAD_ERROR when the
// probe does not answer EFI_BUFFER_TOO_SMALL, else AllocatePool's status.
EFI_STATUS allocate_runtime_list(std::uint8_t** runtime_list, std::uint32_t* list_size,
                                 std::uint32_t* descriptor_size,
                                 std::uint32_t* descriptor_version);

// Gives every runtime region of the map its virtual address in place and copies those
// descriptors into the runtime list (neither with `no_virtual_map`, where VirtualStart becomes
// PhysicalStart). False when the list has no room for another runtime descriptor, which happens
// when the map holds more of them than the whole map held when the list was sized; the walk
// then stops, and nothing is written past the list.
bool assign_virtual_addresses(std::uint8_t* descriptors, std::uint32_t map_size,
                              std::uint32_t descriptor_size, std::uint8_t* runtime_list,
                              std::uint32_t list_size, std::uint32_t* count);

// The exit callback: virtual addresses, then the four memory-map properties of /chosen
// rewritten in place. EFI_LOAD_ERROR when /chosen or a placeholder is missing, or when the
// runtime list is too small. Calls no firmware service.
EFI_STATUS patch_memory_map_properties(memory_map_buffer* map, exit_context* context);

// Switches PCI bus mastering off when asked to, publishes the final memory map, runs the
// callback and calls ExitBootServices, once more after a fresh map when the firmware answers
// EFI_INVALID_PARAMETER. EFI_SUCCESS means boot services are gone.
EFI_STATUS finish_boot_services(EFI_HANDLE image_handle, exit_context* context,
                                exit_callback callback);

// The four bytes at `address` as a big-endian number.
std::uint32_t load_be32(const void* address);

// The firmware's device-tree configuration table when its header is valid (its total size
// through `size`), else null.
void* find_firmware_device_tree(std::uint32_t* size);

// Builds the kernel's device tree, leaves boot services and hands over to the start-up stage.
// Returns only on failure.
EFI_STATUS build_tree_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               std::uint32_t kernel_destination, const char* command_line);

KELVO_HIDDEN_END
