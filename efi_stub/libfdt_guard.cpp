#include "efi_stub/libfdt_guard.hpp"

std::uint32_t libfdt_guard_saved = 0;
