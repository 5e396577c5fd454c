// A fake PCI bus: devices with a configuration space, each on a handle of its own that carries
// EFI_PCI_IO_PROTOCOL. GetLocation, Pci.Read and Pci.Write go through the firmware's gate (so
// they are logged and can be made to fail like any service); each device can also be told to
// fail one of them by itself.
//
//     fake::firmware fw;
//     fake::pci_bus pci(fw);
//     EFI_HANDLE port = pci.add(0, 1, 0, fake::pci_class_bridge, 0x0007);
//     EFI_HANDLE nic = pci.add(1, 0, 0, 0x0200, 0x0006);
//     stop_pci_dma_before_exit();
//     EXPECT_EQ(pci.command(port), 0x0003);
//     EXPECT_EQ(fake::disconnected(fw), std::vector<EFI_HANDLE>{nic});
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/pci_io.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

constexpr std::uint16_t pci_class_host_bridge = 0x0600;
constexpr std::uint16_t pci_class_bridge = 0x0604;
constexpr std::uint16_t pci_class_vga = 0x0300;
constexpr std::uint16_t pci_class_network = 0x0200;

struct pci_device {
  EFI_HANDLE handle = nullptr;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  std::array<std::uint8_t, 256> config{};
  // Answers of this device alone, before it does anything.
  EFI_STATUS location_status = EFI_SUCCESS;
  EFI_STATUS read_status = EFI_SUCCESS;
  EFI_STATUS write_status = EFI_SUCCESS;
  unsigned writes = 0;  // configuration writes that changed the space
};

class pci_bus {
 public:
  explicit pci_bus(firmware& fw) : fw_(fw) {}
  pci_bus(const pci_bus&) = delete;

  // A device with its class word (base class << 8 | sub-class) at 0x0A and its command word at
  // 0x04; the protocol is installed on a new handle, in the order of the calls.
  EFI_HANDLE add(UINTN bus, UINTN device, UINTN function, std::uint16_t class_code,
                 std::uint16_t command);
  // A handle that carries the protocol GUID with a NULL interface.
  EFI_HANDLE add_without_interface();

  pci_device& at(EFI_HANDLE handle);
  std::uint16_t command(EFI_HANDLE handle) { return word(handle, 0x04); }
  std::uint16_t word(EFI_HANDLE handle, std::size_t offset);

  struct record {
    EFI_PCI_IO_PROTOCOL protocol;
    pci_bus* owner;
    std::size_t index;
  };

 private:
  firmware& fw_;
  std::vector<std::unique_ptr<pci_device>> devices_;
  friend struct pci_thunks;
};

// The controllers that DisconnectController was called for, in call order.
std::vector<EFI_HANDLE> disconnected(const firmware& fw);

}  // namespace fake
