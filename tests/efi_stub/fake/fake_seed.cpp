/*
 * Prepares a firmware with seed state that the code under test must cope with: a ready-made seed
 * table, and a variable whose writes are refused by an intercept chained in front of the previous
 * one.
 */
#include "tests/efi_stub/fake/fake_seed.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "efi_stub/random_seed.hpp"

namespace fake {

void* install_earlier_seed(firmware& fw, std::uint32_t size_field,
                           const std::vector<std::uint8_t>& bytes) {
  void* table = nullptr;
  if (fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + bytes.size(), &table) !=
      EFI_SUCCESS)
    throw std::runtime_error("install_earlier_seed: no pool");
  std::memcpy(table, &size_field, sizeof size_field);
  if (!bytes.empty())
    std::memcpy(static_cast<std::uint8_t*>(table) + 4, bytes.data(), bytes.size());
  fw.add_configuration_table(KELVO_EFI_BOOT_SEED_GUID, table);
  return table;
}

void lock_variable(firmware& fw, std::u16string_view name, EFI_STATUS status) {
  // SetVariable's call detail begins with the variable's name and a comma.
  std::string prefix;
  // Narrows each unit to one char, so the name should be plain ASCII.
  for (char16_t unit : name) prefix += static_cast<char>(unit);
  // The comma ends the match, so locking "RandomSeed" leaves "RandomSeed2" alone.
  prefix += ", ";
  auto earlier = std::move(fw.intercept);
  fw.intercept = [prefix, status, earlier](const call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "SetVariable" && c.detail.compare(0, prefix.size(), prefix) == 0)
      return status;
    // Calls that do not match go to the earlier intercept, so several locks add up; for the same
    // name the latest wins.
    return earlier ? earlier(c) : std::nullopt;
  };
}

}  // namespace fake
