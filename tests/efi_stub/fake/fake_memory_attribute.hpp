// A fake EFI_MEMORY_ATTRIBUTE_PROTOCOL over a page-granular attribute map. Its three functions
// go through the firmware's gate (logged as "MemoryAttribute.Get", ".Set" and ".Clear" with
// "base, length, attributes" as detail) and check their arguments as the UEFI specification
// says: page-aligned base and length, no zero length, and only the RP, RO and XP bits.
//
//     fake::firmware fw;
//     fake::memory_attribute attributes(fw);          // installs the protocol on a new handle
//     attributes.set_region(0x10000, 0x3000, EFI_MEMORY_XP);
//     protect_image_memory(0x10000, 0x3000, 0x1000);
//     EXPECT_EQ(attributes.at(0x10000), EFI_MEMORY_RO);
#pragma once

#include <cstdint>
#include <map>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/memory_attribute.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

class memory_attribute {
 public:
  explicit memory_attribute(firmware& fw);
  memory_attribute(const memory_attribute&) = delete;

  // Gives every page of the range these attributes (pages never set have none).
  void set_region(UINT64 base, UINT64 length, UINT64 attributes);
  UINT64 at(UINT64 address) const;
  EFI_HANDLE handle() const { return handle_; }

  struct record {
    EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;
    memory_attribute* owner;
  };

 private:
  firmware& fw_;
  record* record_;
  EFI_HANDLE handle_;
  std::map<UINT64, UINT64> pages_;  // page address -> attributes
  friend struct memory_attribute_thunks;
};

}  // namespace fake
