// The EFI stub's one way to the firmware: the `system_table` global and typed helpers over the
// boot and runtime services.
//
// Every helper reads `system_table` afresh, so there is no second copy of any firmware pointer.
// Protocol helpers take the protocol record type and use its `protocol_guid`:
//
//     EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
//     EFI_STATUS status = handle_protocol(image_handle, &image);
//
// GUIDs are handed to the firmware as copies on the stack (the services take non-const
// pointers, and the image's read-only data must not be written even by a careless firmware).
#pragma once

#include "efi_stub/uefi.hpp"

// Set by `image_entry` before anything else; 0 when the image is loaded.
extern EFI_SYSTEM_TABLE* system_table;

inline EFI_BOOT_SERVICES* boot_services() { return system_table->BootServices; }
inline EFI_RUNTIME_SERVICES* runtime_services() { return system_table->RuntimeServices; }

inline EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return boot_services()->AllocatePool(type, size, buffer);
}

template <typename T>
inline EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, T** buffer) {
  void* memory = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(type, size, &memory);
  if (status == EFI_SUCCESS) *buffer = static_cast<T*>(memory);
  return status;
}

inline EFI_STATUS free_pool(void* buffer) { return boot_services()->FreePool(buffer); }

inline EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  return boot_services()->AllocatePages(type, memory_type, pages, memory);
}

inline EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return boot_services()->FreePages(memory, pages);
}

inline EFI_STATUS install_configuration_table(const EFI_GUID& guid, void* table) {
  EFI_GUID copy = guid;
  return boot_services()->InstallConfigurationTable(&copy, table);
}

template <typename T>
inline EFI_STATUS handle_protocol(EFI_HANDLE handle, T** interface) {
  EFI_GUID guid = protocol_guid<T>;
  void* found = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(handle, &guid, &found);
  if (status == EFI_SUCCESS) *interface = static_cast<T*>(found);
  return status;
}

// LocateProtocol; *interface is NULL when the firmware has none (or answers with NULL).
template <typename T>
inline EFI_STATUS locate_protocol(T** interface) {
  EFI_GUID guid = protocol_guid<T>;
  void* found = nullptr;
  EFI_STATUS status = boot_services()->LocateProtocol(&guid, nullptr, &found);
  *interface = status == EFI_SUCCESS ? static_cast<T*>(found) : nullptr;
  return status;
}

// LocateHandle(ByProtocol) for the protocol of record type T.
template <typename T>
inline EFI_STATUS locate_handles(UINTN* buffer_size, EFI_HANDLE* buffer) {
  EFI_GUID guid = protocol_guid<T>;
  return boot_services()->LocateHandle(ByProtocol, &guid, nullptr, buffer_size, buffer);
}

template <typename T>
inline EFI_STATUS locate_device_path(EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  EFI_GUID guid = protocol_guid<T>;
  return boot_services()->LocateDevicePath(&guid, path, device);
}

inline EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                               UINTN* data_size, void* data) {
  EFI_GUID copy = vendor;
  return runtime_services()->GetVariable(const_cast<CHAR16*>(name), &copy, attributes, data_size,
                                         data);
}

inline EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                               UINTN data_size, void* data) {
  EFI_GUID copy = vendor;
  return runtime_services()->SetVariable(const_cast<CHAR16*>(name), &copy, attributes, data_size,
                                         data);
}

// The VendorTable of the first configuration table with this GUID, else NULL. The table is read
// afresh at every call: the stub installs tables of its own as it goes.
void* vendor_table_by_guid(EFI_GUID guid);

// An address as the 64-bit physical address that the firmware takes: on the target a 32-bit
// address with a zero high word.
inline EFI_PHYSICAL_ADDRESS physical_address(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}
