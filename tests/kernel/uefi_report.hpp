// What the test kernel reports when the EFI stub started it: the device tree's UEFI properties
// under /chosen, checks of the final memory map, the configuration tables that the system
// installed (found through the UEFI system table, read after the firmware is gone) with the
// contents of each, and the bus mastering of the PCI bridges. Nothing is reported on a boot
// without the system-table property.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstdint>

#include "failure_list.hpp"
#include "fdt_reader.hpp"

void report_uefi(const fdt_tree& tree, std::uint32_t kernel_address, std::uint32_t tree_address,
                 failure_list& failures);

#pragma GCC visibility pop
