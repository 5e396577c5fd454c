#include "efi_stub/secure_boot.hpp"

#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"

namespace {

// A one-byte read: a longer variable answers EFI_BUFFER_TOO_SMALL and counts as unreadable, and
// so does a success that reports any other size than the one byte it had room for; the byte
// then holds 0, as after any failed read.
EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                              std::uint8_t* value) {
  UINTN size = 1;
  EFI_STATUS status = get_variable(name, vendor, attributes, &size, value);
  if (status == EFI_SUCCESS && size != 1) {
    *value = 0;
    return EFI_BAD_BUFFER_SIZE;
  }
  return status;
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  std::uint8_t secure_boot = 0;
  EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return sb_state_disabled;
  if (status != EFI_SUCCESS) {
    print_error("Could not determine UEFI Secure Boot status.\n");
    return sb_state_unknown;
  }

  std::uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return sb_state_disabled;

  // A volatile MokSBStateRT of 1 says that image validation was switched off for this boot.
  std::uint8_t mok_state = 0;
  UINT32 attributes = 0;
  status = read_byte_variable(u"MokSBStateRT", MOK_VENDOR_GUID, &attributes, &mok_state);
  if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
    return sb_state_disabled;

  print_info("UEFI Secure Boot is enabled.\n");
  return sb_state_enabled;
}
