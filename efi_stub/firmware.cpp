#include "efi_stub/firmware.hpp"

EFI_SYSTEM_TABLE* system_table = nullptr;

void* vendor_table_by_guid(EFI_GUID guid) {
  for (UINTN i = 0; i < system_table->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = system_table->ConfigurationTable[i];
    if (__builtin_memcmp(&entry.VendorGuid, &guid, sizeof guid) == 0) return entry.VendorTable;
  }
  return nullptr;
}
