// PCI DMA switch-off before the exit from boot services.
#pragma once

// Disconnects the firmware's drivers from every PCI device that is neither on bus 0 nor a
// VGA-compatible display controller, then clears Bus Master Enable on every PCI-to-PCI bridge.
// Reports its failures and always returns: the exit goes on either way.
void stop_pci_dma_before_exit();
