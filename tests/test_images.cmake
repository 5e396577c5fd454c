# The images the tests boot and read, linked by the cross build from the image's own objects
# (image/CMakeLists.txt includes this file after kelvo_add_image), and the test kernel they
# carry.

# The test kernel (tests/kernel): sets KELVO_TEST_KERNEL_BIN, KELVO_TEST_KERNEL_BSS_SIZE and the
# target test_kernel.
include(${CMAKE_CURRENT_LIST_DIR}/kernel/kernel.cmake)

# kelvo-test.img: the image around the test kernel, which the QEMU and UEFI boot tests, the
# image's host tests and the stack proof read (kelvo.img is a copy of it when no KERNEL is
# given).
kelvo_add_image(kelvo-test KERNEL ${KELVO_TEST_KERNEL_BIN} BSS_SIZE ${KELVO_TEST_KERNEL_BSS_SIZE}
                DEPENDS test_kernel)
# Started by the UEFI firmware, this one hands over at once (tests/image).
kelvo_add_image(kelvo-handover-probe PAYLOAD_OF kelvo-test BSS_SIZE 0 ENTRY uefi_handover_probe
                OBJECTS ${CMAKE_CURRENT_LIST_DIR}/image/uefi_handover_probe.S)
# The UEFI hand-over tests (tests/uefi): entries that call uefi_handover as the EFI stub does,
# started by QEMU in Supervisor or Hyp mode.
kelvo_add_image(kelvo-handover-test PAYLOAD_OF kelvo-test BSS_SIZE 0 ENTRY handover_test_mmu_off
                OBJECTS ${CMAKE_CURRENT_LIST_DIR}/uefi/handover_entry.S)
