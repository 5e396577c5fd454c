/*
 * Models PCI devices whose 256-byte configuration spaces can be read and written through
 * EFI_PCI_IO_PROTOCOL. pci_bus::add creates a device and a record holding the bus and the device's
 * index; a protocol call goes from its `self` pointer through that record back to the device.
 * Configuration access and GetLocation work on the device's state, while the other protocol
 * functions answer EFI_UNSUPPORTED. Tests look at the outcome through the bus or, for disconnected
 * controllers, through the firmware's call log. The bus must outlive the use of its protocols.
 */
#include "tests/efi_stub/fake/fake_pci.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace fake {

namespace {

// Builds the detail string for the gate as bus:device.function, width, offset, count. Bus, device
// and function are printed in decimal, the offset in hex.
std::string access_detail(const pci_device& d, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu:%lu.%lu, %u, 0x%x, %lu", static_cast<unsigned long>(d.bus),
                static_cast<unsigned long>(d.device), static_cast<unsigned long>(d.function),
                static_cast<unsigned>(width), offset, static_cast<unsigned long>(count));
  return text;
}

// Bytes of one element for the plain widths; the FIFO and fill forms are not offered.
std::size_t element_size(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  switch (width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    case EfiPciIoWidthUint64: return 8;
    default: return 0;
  }
}

}  // namespace

// Holds the protocol's entry points as static members, so that one friend declaration in pci_bus
// gives them access to devices_.
struct pci_thunks {
  static pci_device& device_of(EFI_PCI_IO_PROTOCOL* self) {
    // Valid because `protocol` is the first member of record and so has the record's address.
    auto* rec = reinterpret_cast<pci_bus::record*>(self);
    // The index stays right because devices_ only ever grows at its end.
    return *rec->owner->devices_.at(rec->index);
  }

  // Common body of pci_read and pci_write; `write` selects the logged name, the device status that
  // applies and the direction of the copy.
  static EFI_STATUS config_access(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                  UINT32 offset, UINTN count, void* buffer, bool write) {
    pci_device& d = device_of(self);
    return firmware::current().gate(
        write ? "PciIo.Pci.Write" : "PciIo.Pci.Read", access_detail(d, width, offset, count),
        [&]() -> EFI_STATUS {
          // The device's own status comes before the argument checks, so a device told to fail
          // does so even for a bad request, and neither the buffer nor the space is touched.
          EFI_STATUS own = write ? d.write_status : d.read_status;
          if (own != EFI_SUCCESS) return own;
          // Two Uint16 elements make 4 bytes. A width that element_size does not offer gives 0, as
          // does a count of 0, and both end in EFI_INVALID_PARAMETER.
          std::size_t bytes = element_size(width) * count;
          if (bytes == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
          // A Uint16 at 0xFE ends exactly at 256 and is allowed; a Uint32 at 0xFC is too, but one
          // at 0xFE is not. The remainder cannot divide by zero, because a width of size 0 was
          // turned away above.
          if (offset + bytes > d.config.size() || offset % element_size(width) != 0)
            return EFI_UNSUPPORTED;
          if (write) {
            // Has to compare before the copy below overwrites the old bytes. Writing back the
            // value already there succeeds but leaves `writes` as it was.
            if (std::memcmp(d.config.data() + offset, buffer, bytes) != 0) ++d.writes;
            std::memcpy(d.config.data() + offset, buffer, bytes);
          } else {
            std::memcpy(buffer, d.config.data() + offset, bytes);
          }
          return EFI_SUCCESS;
        });
  }
  static EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                             UINT32 offset, UINTN count, void* buffer) {
    return config_access(self, width, offset, count, buffer, false);
  }
  static EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                              UINT32 offset, UINTN count, void* buffer) {
    return config_access(self, width, offset, count, buffer, true);
  }
  static EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                 UINTN* device, UINTN* function) {
    pci_device& d = device_of(self);
    // No configuration access takes place here, so width, offset and count are zero filler that
    // keeps the detail in the same form: device 0:1.0 logs "0:1.0, 0, 0x0, 0".
    return firmware::current().gate("PciIo.GetLocation", access_detail(d, EfiPciIoWidthUint8, 0, 0),
                                    [&]() -> EFI_STATUS {
                                      if (d.location_status != EFI_SUCCESS)
                                        return d.location_status;
                                      // All four outputs are required; if one is null, none is
                                      // written.
                                      if (!segment || !bus || !device || !function)
                                        return EFI_INVALID_PARAMETER;
                                      *segment = d.segment;
                                      *bus = d.bus;
                                      *device = d.device;
                                      *function = d.function;
                                      return EFI_SUCCESS;
                                    });
  }
  // Still passes through the gate, so that a call to a function without a model shows up under its
  // name.
  static EFI_STATUS unsupported(const char* name) {
    return firmware::current().gate(name, "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS poll(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64,
                         UINT64, UINT64, UINT64*) {
    return unsupported("PciIo.Poll");
  }
  static EFI_STATUS io_mem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                           void*) {
    return unsupported("PciIo.MemIo");
  }
  static EFI_STATUS copy_mem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8,
                             UINT64, UINTN) {
    return unsupported("PciIo.CopyMem");
  }
  static EFI_STATUS map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, void*, UINTN*,
                        EFI_PHYSICAL_ADDRESS*, void**) {
    return unsupported("PciIo.Map");
  }
  static EFI_STATUS unmap(EFI_PCI_IO_PROTOCOL*, void*) { return unsupported("PciIo.Unmap"); }
  static EFI_STATUS allocate_buffer(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                    void**, UINT64) {
    return unsupported("PciIo.AllocateBuffer");
  }
  static EFI_STATUS free_buffer(EFI_PCI_IO_PROTOCOL*, UINTN, void*) {
    return unsupported("PciIo.FreeBuffer");
  }
  static EFI_STATUS flush(EFI_PCI_IO_PROTOCOL*) { return unsupported("PciIo.Flush"); }
  static EFI_STATUS attributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION,
                               UINT64, UINT64*) {
    return unsupported("PciIo.Attributes");
  }
  static EFI_STATUS get_bar_attributes(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, void**) {
    return unsupported("PciIo.GetBarAttributes");
  }
  static EFI_STATUS set_bar_attributes(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) {
    return unsupported("PciIo.SetBarAttributes");
  }
};

EFI_HANDLE pci_bus::add(UINTN bus, UINTN device, UINTN function, std::uint16_t class_code,
                        std::uint16_t command) {
  auto d = std::make_unique<pci_device>();
  d->bus = bus;
  d->device = device;
  d->function = function;
  // Stored in host byte order. On a little-endian host 0x0604 puts the sub-class 0x04 at 0x0A and
  // the base class 0x06 at 0x0B, as in a real configuration space. Bytes not set here or by the
  // command word stay 0.
  std::memcpy(d->config.data() + 0x0A, &class_code, sizeof class_code);
  std::memcpy(d->config.data() + 0x04, &command, sizeof command);

  auto* rec = new (fw_.firmware_memory(sizeof(record))) record{};
  rec->owner = this;
  // Taken before the push_back below, so it equals the position the device is about to get: 0 for
  // the first, 1 for the second.
  rec->index = devices_.size();
  EFI_PCI_IO_PROTOCOL& p = rec->protocol;
  p.PollMem = pci_thunks::poll;
  // Memory and I/O polling share a thunk and therefore a log name; the Mem and Io accessors below
  // likewise share one for reads and writes.
  p.PollIo = pci_thunks::poll;
  p.Mem = {pci_thunks::io_mem, pci_thunks::io_mem};
  p.Io = {pci_thunks::io_mem, pci_thunks::io_mem};
  p.Pci = {pci_thunks::pci_read, pci_thunks::pci_write};
  p.CopyMem = pci_thunks::copy_mem;
  p.Map = pci_thunks::map;
  p.Unmap = pci_thunks::unmap;
  p.AllocateBuffer = pci_thunks::allocate_buffer;
  p.FreeBuffer = pci_thunks::free_buffer;
  p.Flush = pci_thunks::flush;
  p.GetLocation = pci_thunks::get_location;
  p.Attributes = pci_thunks::attributes;
  p.GetBarAttributes = pci_thunks::get_bar_attributes;
  p.SetBarAttributes = pci_thunks::set_bar_attributes;

  d->handle = fw_.new_handle();
  fw_.install(d->handle, &rec->protocol);
  // Saved first because `d` is empty once it has been moved into devices_.
  EFI_HANDLE handle = d->handle;
  devices_.push_back(std::move(d));
  return handle;
}

// Adds no pci_device, so at, word and command throw for this handle.
EFI_HANDLE pci_bus::add_without_interface() {
  EFI_HANDLE handle = fw_.new_handle();
  fw_.install_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
  return handle;
}

// The reference stays valid when more devices are added, since the vector holds pointers and the
// devices themselves do not move.
pci_device& pci_bus::at(EFI_HANDLE handle) {
  for (auto& d : devices_) {
    if (d->handle == handle) return *d;
  }
  throw std::invalid_argument("pci_bus: unknown handle");
}

// Reads two bytes in host order, the counterpart of the copies in add. The offset must be at most
// 254, and it need not be even.
std::uint16_t pci_bus::word(EFI_HANDLE handle, std::size_t offset) {
  std::uint16_t value;
  std::memcpy(&value, at(handle).config.data() + offset, sizeof value);
  return value;
}

std::vector<EFI_HANDLE> disconnected(const firmware& fw) {
  std::vector<EFI_HANDLE> out;
  for (const call& c : fw.calls()) {
    if (c.service != "DisconnectController") continue;
    void* handle = nullptr;
    // Turns the logged text back into a handle. Only the leading pointer is parsed, and an entry
    // whose detail does not start with one is skipped. A controller disconnected twice is listed
    // twice.
    if (std::sscanf(c.detail.c_str(), "%p", &handle) == 1) out.push_back(handle);
  }
  return out;
}

}  // namespace fake
