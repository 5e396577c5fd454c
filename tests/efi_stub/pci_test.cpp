// PCI DMA switch-off against a fake bus with a host bridge, a root port and devices behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "efi_stub/pci.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_pci.hpp"

namespace {

using handles = std::vector<EFI_HANDLE>;

const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
const std::string allocation_error =
    "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n";
const std::string write_error = "EFI stub: ERROR: Failed to disable PCI busmastering\n";

// The bus of the QEMU board with a root port and a device behind it, and a few more.
struct PciMachine : public ::testing::Test {
  fake::firmware fw;
  fake::pci_bus pci{fw};
  EFI_HANDLE host = pci.add(0, 0, 0, fake::pci_class_host_bridge, 0x0006);
  EFI_HANDLE port = pci.add(0, 1, 0, fake::pci_class_bridge, 0x0007);
  EFI_HANDLE nic = pci.add(1, 0, 0, fake::pci_class_network, 0x0006);
  EFI_HANDLE display = pci.add(1, 1, 0, fake::pci_class_vga, 0x0007);
  EFI_HANDLE onboard_nic = pci.add(0, 2, 0, fake::pci_class_network, 0x0007);
  EFI_HANDLE quiet_bridge = pci.add(1, 2, 0, fake::pci_class_bridge, 0x0003);
  EFI_HANDLE deep_bridge = pci.add(2, 0, 0, fake::pci_class_bridge, 0x0004);
};

TEST_F(PciMachine, DisconnectsBehindBridgesThenStopsBridges) {
  stop_pci_dma_before_exit();
  // Neither bus 0 nor the display controller loses its driver; every bridge behind bus 0 does.
  EXPECT_EQ(fake::disconnected(fw), (handles{nic, quiet_bridge, deep_bridge}));
  EXPECT_EQ(pci.command(port), 0x0003);
  EXPECT_EQ(pci.command(deep_bridge), 0x0000);
  EXPECT_EQ(pci.at(quiet_bridge).writes, 0u);
  EXPECT_EQ(fw.count("PciIo.Pci.Write"), 2u);
  for (EFI_HANDLE untouched : {host, nic, display, onboard_nic}) {
    EXPECT_EQ(pci.at(untouched).writes, 0u);
  }
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_TRUE(fw.pool_blocks().empty());

  // Every disconnection comes before the first bridge write.
  std::vector<std::string> names = fw.names();
  auto last_disconnect = std::find(names.rbegin(), names.rend(), "DisconnectController");
  auto first_write = std::find(names.begin(), names.end(), "PciIo.Pci.Write");
  EXPECT_LT(names.rend() - last_disconnect - 1, first_write - names.begin());
}

TEST_F(PciMachine, HandleBufferIsLoaderDataPoolOfTheReportedSize) {
  stop_pci_dma_before_exit();
  std::vector<std::string> pools;
  for (const fake::call& c : fw.calls()) {
    if (c.service == "AllocatePool") pools.push_back(c.detail);
  }
  EXPECT_EQ(pools,
            std::vector<std::string>{"EfiLoaderData, " + std::to_string(7 * sizeof(EFI_HANDLE))});
  EXPECT_EQ(fw.count("FreePool"), 1u);
}

TEST_F(PciMachine, FailedBridgeWriteIsReportedOnceAndTheOthersGoOn) {
  pci.at(port).write_status = EFI_DEVICE_ERROR;
  stop_pci_dma_before_exit();
  EXPECT_EQ(fw.console_text(), write_error);
  EXPECT_EQ(pci.command(port), 0x0007);
  EXPECT_EQ(pci.command(deep_bridge), 0x0000);
}

TEST_F(PciMachine, DeviceFailuresSkipTheDeviceSilently) {
  // Location unknown: no disconnection. Class unreadable: neither disconnected nor written.
  pci.at(nic).location_status = EFI_DEVICE_ERROR;
  pci.at(deep_bridge).read_status = EFI_DEVICE_ERROR;
  EFI_HANDLE empty = pci.add_without_interface();
  stop_pci_dma_before_exit();
  EXPECT_EQ(fake::disconnected(fw), (handles{quiet_bridge}));
  EXPECT_EQ(pci.command(deep_bridge), 0x0004);
  EXPECT_EQ(pci.command(port), 0x0003);
  EXPECT_EQ(fw.console_text(), "");
  (void)empty;
}

TEST_F(PciMachine, HandleProtocolFailureSkipsTheHandle) {
  // The HandleProtocol calls are those of pass 1 for each handle, then those of pass 2.
  fw.fail_call("HandleProtocol", 2, EFI_UNSUPPORTED);  // pass 1, the port: nothing to do anyway
  fw.fail_call("HandleProtocol", 9, EFI_UNSUPPORTED);  // pass 2, the port
  stop_pci_dma_before_exit();
  EXPECT_EQ(pci.command(port), 0x0007);
  EXPECT_EQ(pci.command(deep_bridge), 0x0000);
  EXPECT_EQ(fake::disconnected(fw), (handles{nic, quiet_bridge, deep_bridge}));
}

TEST_F(PciMachine, LocateAndAllocationFailures) {
  struct failure_case {
    const char* service;
    unsigned nth;
    EFI_STATUS status;
    std::string message;
    std::size_t frees;
  };
  const failure_case cases[] = {
      {"LocateHandle", 1, EFI_SUCCESS, "", 0},
      {"LocateHandle", 1, EFI_NOT_FOUND, "", 0},
      {"LocateHandle", 1, EFI_DEVICE_ERROR, locate_error, 0},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, allocation_error, 0},
      {"LocateHandle", 2, EFI_DEVICE_ERROR, locate_error, 1},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.service << " #" << c.nth << " answers " << std::hex << c.status);
    fw.clear_log();
    fw.clear_console();
    fw.fail_call(c.service, c.nth, c.status);
    stop_pci_dma_before_exit();
    EXPECT_EQ(fw.console_text(), c.message);
    EXPECT_EQ(fw.count("HandleProtocol"), 0u);
    EXPECT_EQ(fw.count("FreePool"), c.frees);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(pci.command(port), 0x0007);
  }
}

TEST(Pci, NoHandlesNoMessageNoAllocation) {
  fake::firmware fw;
  stop_pci_dma_before_exit();
  EXPECT_EQ(fw.names(), std::vector<std::string>{"LocateHandle"});
  EXPECT_EQ(fw.console_text(), "");
}

// A second LocateHandle that claims one handle more than the first made room for.
TEST_F(PciMachine, HandleListLongerThanItsBufferIsRefused) {
  fw.locate_handle_overstatement = sizeof(EFI_HANDLE);
  stop_pci_dma_before_exit();
  EXPECT_EQ(fw.console_text(), locate_error);
  EXPECT_TRUE(fake::disconnected(fw).empty());
  EXPECT_EQ(fw.count("PciIo.Pci.Write"), 0u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

}  // namespace
