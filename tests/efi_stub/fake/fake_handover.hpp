// A host stand-in for the start-up stage's `uefi_handover`: it records its arguments and a copy
// of the device tree, then jumps back to the test, since the real one never returns.
//
//     fake::handover_catcher catcher;
//     if (setjmp(catcher.jump) == 0) {
//       build_tree_and_exit(...);        // returns only on failure
//     }
//     ASSERT_TRUE(catcher.called);
//     EXPECT_EQ(catcher.tree_size, fdt_totalsize(catcher.tree.data()));
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace fake {

struct handover_catcher {
  handover_catcher();
  ~handover_catcher();
  handover_catcher(const handover_catcher&) = delete;

  std::jmp_buf jump;
  bool called = false;
  std::uint32_t kernel_destination = 0;
  const void* tree_address = nullptr;
  std::uint32_t tree_size = 0;
  std::vector<std::uint8_t> tree;  // tree_size bytes at tree_address, copied at the call
  unsigned guard_leaves_before = 0;  // libfdt_guard_slot_leave calls made before the hand-over
};

}  // namespace fake
