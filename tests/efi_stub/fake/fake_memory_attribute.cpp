/*
 * Keeps a map from page address to attribute bits and exposes it both to the test, through
 * set_region and at, and to the code under test, through the three protocol functions. Those
 * functions recover their memory_attribute from the record that the constructor put in firmware
 * memory, then do their work inside the gate. The record holds a plain pointer to the object, so
 * the object must stay alive while the protocol is in use.
 */
#include "tests/efi_stub/fake/fake_memory_attribute.hpp"

#include <cstdio>
#include <new>
#include <string>

namespace fake {

namespace {

constexpr UINT64 page = 4096;
constexpr UINT64 settable = EFI_MEMORY_RP | EFI_MEMORY_RO | EFI_MEMORY_XP;

std::string detail(UINT64 base, UINT64 length, UINT64 attributes) {
  char text[80];
  std::snprintf(text, sizeof text, "0x%llx, 0x%llx, 0x%llx", static_cast<unsigned long long>(base),
                static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(attributes));
  return text;
}

// A range of 0x10000 with length 0x3000 passes; a base of 0x10800 or a length of 0x800 is refused.
EFI_STATUS check_range(UINT64 base, UINT64 length) {
  if (length == 0 || base % page != 0 || length % page != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

struct memory_attribute_thunks {
  static memory_attribute& owner(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self) {
    // The cast relies on `protocol` being the first member of record.
    return *reinterpret_cast<memory_attribute::record*>(self)->owner;
  }

  static EFI_STATUS Get(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                        UINT64 length, UINT64* attributes) {
    memory_attribute& m = owner(self);
    return m.fw_.gate("MemoryAttribute.Get", detail(base, length, 0), [&]() -> EFI_STATUS {
      if (attributes == nullptr) return EFI_INVALID_PARAMETER;
      if (EFI_STATUS s = check_range(base, length); s != EFI_SUCCESS) return s;
      // One answer for the whole range, so it must be uniform.
      UINT64 first = m.at(base);
      // Pages missing from the map count as 0, so a range with one page set to XP and the next
      // never set answers EFI_NO_MAPPING and leaves *attributes untouched.
      for (UINT64 a = base; a < base + length; a += page) {
        if (m.at(a) != first) return EFI_NO_MAPPING;
      }
      *attributes = first;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS Set(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                        UINT64 length, UINT64 attributes) {
    memory_attribute& m = owner(self);
    return m.fw_.gate("MemoryAttribute.Set", detail(base, length, attributes), [&]() -> EFI_STATUS {
      if (EFI_STATUS s = check_range(base, length); s != EFI_SUCCESS) return s;
      if (attributes == 0) return EFI_INVALID_PARAMETER;
      // One bit outside the mask refuses the whole request before a page changes.
      if ((attributes & ~settable) != 0) return EFI_UNSUPPORTED;
      // Adds bits and keeps those already there: RO set on an XP page gives RO | XP. A page not
      // yet in the map starts from 0.
      for (UINT64 a = base; a < base + length; a += page) m.pages_[a] |= attributes;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS Clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                          UINT64 length, UINT64 attributes) {
    memory_attribute& m = owner(self);
    return m.fw_.gate("MemoryAttribute.Clear", detail(base, length, attributes),
                      [&]() -> EFI_STATUS {
                        if (EFI_STATUS s = check_range(base, length); s != EFI_SUCCESS) return s;
                        if (attributes == 0) return EFI_INVALID_PARAMETER;
                        if ((attributes & ~settable) != 0) return EFI_UNSUPPORTED;
                        // Other bits survive: clearing XP from RO | XP leaves RO. A page cleared
                        // to 0 stays in the map, which reads the same as a page never set.
                        for (UINT64 a = base; a < base + length; a += page)
                          m.pages_[a] &= ~attributes;
                        return EFI_SUCCESS;
                      });
  }
};

memory_attribute::memory_attribute(firmware& fw) : fw_(fw) {
  record_ = new (fw.firmware_memory(sizeof(record))) record{};
  record_->owner = this;
  record_->protocol.GetMemoryAttributes = memory_attribute_thunks::Get;
  record_->protocol.SetMemoryAttributes = memory_attribute_thunks::Set;
  record_->protocol.ClearMemoryAttributes = memory_attribute_thunks::Clear;
  handle_ = fw.new_handle();
  fw.install(handle_, &record_->protocol);
}

void memory_attribute::set_region(UINT64 base, UINT64 length, UINT64 attributes) {
  // Replaces the old bits instead of adding to them and, unlike the protocol functions, accepts
  // unaligned ranges by covering each page they touch: base 0x10800 with length 0x1000 sets pages
  // 0x10000 and 0x11000.
  for (UINT64 a = base & ~(page - 1); a < base + length; a += page) pages_[a] = attributes;
}

UINT64 memory_attribute::at(UINT64 address) const {
  // Map keys are page addresses, so an address inside a page is rounded down first: 0x10abc looks
  // up 0x10000.
  auto it = pages_.find(address & ~(page - 1));
  return it == pages_.end() ? 0 : it->second;
}

}  // namespace fake
