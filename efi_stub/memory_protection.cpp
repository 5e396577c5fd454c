#include "efi_stub/memory_protection.hpp"

#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/memory_attribute.hpp"

// Nothing in the system calls it: the boot flow has no region of this kind (the image it runs
// in was mapped by the firmware); it is kept for a caller that loads such an image itself.
void protect_image_memory(std::uint32_t base, std::uint32_t total_size, std::uint32_t code_size) {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* attributes = nullptr;
  if (locate_protocol(&attributes) != EFI_SUCCESS || attributes == nullptr) return;

  UINT64 region_attributes = 0;
  EFI_STATUS status =
      attributes->GetMemoryAttributes(attributes, base, total_size, &region_attributes);
  if (status != EFI_SUCCESS) {
    print_warning("Failed to retrieve memory attributes for image region: 0x%lx\n", status);
    return;
  }
  if (attributes->SetMemoryAttributes(attributes, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    print_warning("Failed to remap code region read-only\n");
    return;
  }
  // A region that is already non-executable only needs its code part opened up; otherwise the
  // code stays executable and the data part is closed.
  if ((region_attributes & EFI_MEMORY_XP) != 0) {
    if (attributes->ClearMemoryAttributes(attributes, base, code_size, EFI_MEMORY_XP) !=
        EFI_SUCCESS)
      print_warning("Failed to remap code region executable\n");
  } else {
    std::uint32_t data_base = base + code_size;
    if (attributes->SetMemoryAttributes(attributes, data_base, total_size - code_size,
                                        EFI_MEMORY_XP) != EFI_SUCCESS)
      print_warning("Failed to remap data region non-executable\n");
  }
}
