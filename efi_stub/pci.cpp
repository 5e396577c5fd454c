// PCI DMA switch-off before the exit from boot services.
//
// The kernel must not find devices writing into memory that it already reuses. Drivers behind a
// bridge are disconnected (which stops their DMA), except for display controllers, whose
// console the user still watches, and the devices on bus 0; then bus mastering is cut on the
// bridges themselves, which stops whatever sits behind them.

#include <cstdint>

#include "efi_stub/firmware.hpp"
#include "efi_stub/pci.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/pci_io.hpp"

namespace {

constexpr std::uint32_t pci_command_offset = 0x04;
constexpr std::uint32_t pci_class_offset = 0x0A;
constexpr std::uint16_t pci_command_bus_master = 0x0004;
constexpr std::uint16_t pci_class_vga_display = 0x0300;
constexpr std::uint16_t pci_class_pci_bridge = 0x0604;

EFI_STATUS read_config_word(EFI_PCI_IO_PROTOCOL* pci, std::uint32_t offset, std::uint16_t* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value);
}

EFI_STATUS write_config_word(EFI_PCI_IO_PROTOCOL* pci, std::uint32_t offset, std::uint16_t value) {
  return pci->Pci.Write(pci, EfiPciIoWidthUint16, offset, 1, &value);
}

void disconnect_if_behind_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = nullptr;
  if (handle_protocol(handle, &pci) != EFI_SUCCESS || pci == nullptr) return;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) return;
  if (bus == 0) return;
  std::uint16_t class_code = 0;
  if (read_config_word(pci, pci_class_offset, &class_code) != EFI_SUCCESS) return;
  if (class_code == pci_class_vga_display) return;
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void stop_bridge_bus_master(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = nullptr;
  if (handle_protocol(handle, &pci) != EFI_SUCCESS || pci == nullptr) return;
  std::uint16_t class_code = 0;
  if (read_config_word(pci, pci_class_offset, &class_code) != EFI_SUCCESS) return;
  if (class_code != pci_class_pci_bridge) return;
  std::uint16_t command = 0;
  if (read_config_word(pci, pci_command_offset, &command) != EFI_SUCCESS) return;
  if ((command & pci_command_bus_master) == 0) return;
  command &= static_cast<std::uint16_t>(~pci_command_bus_master);
  if (write_config_word(pci, pci_command_offset, command) != EFI_SUCCESS) {
    print_error("Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void stop_pci_dma_before_exit() {
  UINTN size = 0;
  EFI_STATUS status = locate_handles<EFI_PCI_IO_PROTOCOL>(&size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    print_error("Failed to locate PCI I/O handles'\n");
    return;
  }

  EFI_HANDLE* handles = nullptr;
  if (allocate_pool(EfiLoaderData, size, &handles) != EFI_SUCCESS) {
    print_error("Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  // A second answer that claims more handles than the first one made room for is refused.
  const UINTN room = size;
  if (locate_handles<EFI_PCI_IO_PROTOCOL>(&size, handles) != EFI_SUCCESS || size > room) {
    print_error("Failed to locate PCI I/O handles'\n");
    free_pool(handles);
    return;
  }

  // Every driver is stopped while its device can still reach memory, and only then are the
  // bridges cut off.
  const UINTN count = size / sizeof(EFI_HANDLE);
  for (UINTN i = 0; i < count; ++i) disconnect_if_behind_bridge(handles[i]);
  for (UINTN i = 0; i < count; ++i) stop_bridge_bus_master(handles[i]);
  free_pool(handles);
}
