// A fake EFI_RNG_PROTOCOL. It hands out bytes that count up from `next_byte` (never 0, so that
// a wiped buffer and a seed can be told apart), records every request, and answers each
// algorithm with a status that the test chooses.
//
//     fake::firmware fw;
//     fake::rng rng(fw);                       // installs the protocol on a new handle
//     rng.raw_status = EFI_UNSUPPORTED;        // only the default algorithm works
//     ... code under test ...
//     EXPECT_EQ(rng.requests[1].algorithm, "default");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi_stub/uefi.hpp"
#include "efi_stub/uefi/rng.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace fake {

struct rng {
  explicit rng(firmware& fw);
  rng(const rng&) = delete;
  struct record {
    EFI_RNG_PROTOCOL protocol;
    rng* owner;
  };
  struct request {
    std::string algorithm;  // "raw", "default" or the first word of another GUID in hex
    UINTN length;
  };
  record* interface;
  EFI_HANDLE handle;
  EFI_STATUS raw_status = EFI_SUCCESS;  // answer for EFI_RNG_ALGORITHM_RAW
  EFI_STATUS default_status = EFI_SUCCESS;  // answer for NULL, the firmware's default algorithm
  std::uint8_t next_byte = 1;
  std::vector<request> requests;
  std::vector<std::uint8_t> handed_out;  // every byte delivered, in order
};

}  // namespace fake
