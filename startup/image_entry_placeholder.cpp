// The PE entry point until the EFI stub is built: an image that cannot start under UEFI says
// so to the firmware instead of running anything.
#include <cstdint>

namespace {
constexpr std::uint32_t efi_unsupported = 0x80000003u;
}

extern "C" [[gnu::weak]] std::uint32_t image_entry(void* /*image_handle*/, void* /*system_table*/) {
    return efi_unsupported;
}
