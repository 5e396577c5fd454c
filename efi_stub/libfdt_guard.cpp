#include "efi_stub/libfdt_guard.hpp"

std::uint32_t libfdt_guard_saved KELVO_EFI_DATA = 0;
