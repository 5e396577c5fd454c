/*
 * Ends the code under test at its hand-over: the constructor publishes a catcher through a
 * file-local pointer, and uefi_handover fills that catcher and long-jumps into it. setjmp must
 * have filled `jump` first, in a function that has not returned.
 */
#include "tests/efi_stub/fake/fake_handover.hpp"

#include <cstdio>
#include <cstdlib>

#include "tests/efi_stub/fake/fake_startup.hpp"

namespace fake {

namespace {
handover_catcher* live_catcher = nullptr;
}

handover_catcher::handover_catcher() { live_catcher = this; }
handover_catcher::~handover_catcher() { live_catcher = nullptr; }

}  // namespace fake

extern "C" [[noreturn]] void uefi_handover(std::uint32_t kernel_destination,
                                           const void* device_tree,
                                           std::uint32_t device_tree_size) {
  fake::handover_catcher* c = fake::live_catcher;
  if (c == nullptr) {
    std::fprintf(stderr, "uefi_handover called without a handover_catcher\n");
    std::abort();
  }
  c->called = true;
  c->kernel_destination = kernel_destination;
  c->tree_address = device_tree;
  c->tree_size = device_tree_size;
  auto* bytes = static_cast<const std::uint8_t*>(device_tree);
  // Copied before the jump, so the test can read `tree` without relying on memory at tree_address.
  c->tree.assign(bytes, bytes + device_tree_size);
  c->guard_leaves_before = fake::startup.guard_leaves;
  std::longjmp(c->jump, 1);
}
