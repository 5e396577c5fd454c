/*
 * Holds the stub's single firmware table pointer, null until entry.
 */
#include "efi_stub/firmware.hpp"

EFI_SYSTEM_TABLE* system_table KELVO_EFI_DATA = nullptr;
