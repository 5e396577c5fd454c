#include "efi_stub/random_seed.hpp"

#include <cstring>

#include "efi_stub/firmware.hpp"
#include "efi_stub/print.hpp"
#include "efi_stub/uefi/rng.hpp"

namespace {

constexpr CHAR16 seed_variable_name[] = u"RandomSeed";

std::uint32_t add_saturated(std::uint32_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

const char no_seed_obtained[] = "Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";

void warn_seed_failed(const char* reason, const boot_seed_table* previous) {
  print_warning(reason);
  // The loader's table stays installed, and says so without a line feed of its own.
  if (previous != nullptr) print_warning("Retaining bootloader-supplied seed only");
}

// The seed buffer never goes back to the firmware with seed bytes in it.
void discard_seed(boot_seed_table* table, std::uint32_t allocation) {
  std::memset(table, 0, allocation);
  free_pool(table);
}

}  // namespace

EFI_STATUS install_boot_seed() {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status = locate_protocol(&rng);
  // A firmware that finds the protocol but hands back no interface has none to call.
  if (status == EFI_SUCCESS && rng == nullptr) status = EFI_NOT_FOUND;
  bool have_rng = rng != nullptr;

  // The probe's status does not matter: the size stays 0 unless there is a variable.
  UINTN probed_size = 0;
  get_variable(seed_variable_name, KELVO_EFI_BOOT_SEED_GUID, nullptr, &probed_size, nullptr);

  if (!have_rng && probed_size == 0) return status;

  auto* previous = static_cast<boot_seed_table*>(vendor_table_by_guid(KELVO_EFI_BOOT_SEED_GUID));
  std::uint32_t previous_size = 0;
  if (previous != nullptr && previous->size <= max_carried_seed_size)
    previous_size = previous->size;

  std::uint32_t allocation = sizeof(boot_seed_table);
  allocation = add_saturated(allocation, have_rng ? rng_seed_size : 0);
  allocation = add_saturated(allocation, probed_size);
  allocation = add_saturated(allocation, previous_size);
  boot_seed_table* table = nullptr;
  EFI_STATUS allocated = allocate_pool(EfiACPIReclaimMemory, allocation, &table);
  if (allocated != EFI_SUCCESS) {
    warn_seed_failed("Failed to allocate memory for RNG seed.\n", previous);
    return allocated;
  }
  std::uint8_t* seed = boot_seed_bytes(table);

  std::uint32_t n = 0;
  if (have_rng) {
    EFI_GUID raw = EFI_RNG_ALGORITHM_RAW;
    status = rng->GetRNG(rng, &raw, rng_seed_size, seed);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_seed_size, seed);
    if (status == EFI_SUCCESS) n = rng_seed_size;
  }

  if (probed_size != 0) {
    UINTN read_size = probed_size;
    EFI_STATUS read =
        get_variable(seed_variable_name, KELVO_EFI_BOOT_SEED_GUID, nullptr, &read_size, seed + n);
    // A read that claims more bytes than the buffer had room for is no read at all.
    if (read == EFI_SUCCESS && read_size > probed_size) read = EFI_BAD_BUFFER_SIZE;
    if (read == EFI_SUCCESS) {
      // Only a seed that cannot be handed out a second time counts.
      read = set_variable(seed_variable_name, KELVO_EFI_BOOT_SEED_GUID, 0, 0, nullptr);
    }
    if (read == EFI_SUCCESS) {
      n += static_cast<std::uint32_t>(read_size);
    } else {
      std::memset(seed + n, 0, probed_size);
      status = read;
    }
  }

  if (n == 0) {
    discard_seed(table, allocation);
    warn_seed_failed(no_seed_obtained, previous);
    return status;
  }

  if (previous_size != 0) {
    std::memcpy(seed + n, boot_seed_bytes(previous), previous_size);
    n += previous_size;
  }

  table->size = n;
  status = install_configuration_table(KELVO_EFI_BOOT_SEED_GUID, table);
  if (status != EFI_SUCCESS) {
    discard_seed(table, allocation);
    warn_seed_failed(no_seed_obtained, previous);
    return status;
  }

  // The earlier seed now lives on in the new table only.
  if (previous_size != 0) {
    std::memset(boot_seed_bytes(previous), 0, previous_size);
    free_pool(previous);
  }
  return EFI_SUCCESS;
}

// Nothing in the system calls it (the seed asks for the raw algorithm first); it is kept as the
// stub's plain read of the RNG for a caller that needs random bytes of its own.
EFI_STATUS rng_fill_buffer(UINTN size, std::uint8_t* buffer) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status = locate_protocol(&rng);
  if (status != EFI_SUCCESS) return status;
  if (rng == nullptr) return EFI_NOT_FOUND;
  return rng->GetRNG(rng, nullptr, size, buffer);
}
