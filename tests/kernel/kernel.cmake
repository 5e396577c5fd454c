# The test kernel, built by the image's cross build (included from tests/test_images.cmake).
#
# Defines the target test_kernel and sets KELVO_TEST_KERNEL_BIN to the raw kernel file: the
# code linked at 0, padded to the full kernel size with code-like words, its size and CRC32
# stored in its header (finish_kernel.py). Boot it directly with
#   qemu-system-arm -M virt -m 512 -nographic -semihosting -kernel test-kernel.bin
# or carry it in an image; either way it prints "kernel: key=value" lines and ends the run
# with exit code 0 only on a pass.

set(KELVO_TEST_KERNEL_SIZE 15304084)
# The kernel needs no memory past its file: it keeps no writable data, and its stack (about
# 1 KiB deep) grows down from its first byte, into the 0x8000 below it that both boot paths
# leave to the kernel.
set(KELVO_TEST_KERNEL_BSS_SIZE 0)
set(test_kernel_dir ${CMAKE_CURRENT_LIST_DIR})
set(KELVO_TEST_KERNEL_BIN ${CMAKE_CURRENT_BINARY_DIR}/test-kernel.bin)
set(test_kernel_code ${CMAKE_CURRENT_BINARY_DIR}/test-kernel.code)

if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF arm-none-eabi-readelf REQUIRED)
endif()

add_executable(test_kernel_elf
  ${test_kernel_dir}/entry.S
  ${test_kernel_dir}/kernel_main.cpp
  ${test_kernel_dir}/crc32.cpp
  ${test_kernel_dir}/report.cpp
  ${test_kernel_dir}/fdt_reader.cpp
  ${test_kernel_dir}/measured_log_check.cpp
  ${test_kernel_dir}/memory.cpp
  ${test_kernel_dir}/memory_map_check.cpp
  ${test_kernel_dir}/uefi_report.cpp)
set_target_properties(test_kernel_elf PROPERTIES OUTPUT_NAME test-kernel SUFFIX .elf
  LINK_DEPENDS ${test_kernel_dir}/test_kernel.ld)
# The image's target flags (cmake/target_flags.cmake): ARMv4 ARM code runs on every board the
# tests use, StrongARM included, and the finishing step checks that nothing newer got in.
# Position independent as the image's PIE code is, the kernel reaches every constant relative
# to the code and so runs wherever it is entered; the finishing step also refuses the link if
# anything absolute slipped in.
include(${KELVO_TOP}/cmake/target_flags.cmake)
target_include_directories(test_kernel_elf PRIVATE ${KELVO_TOP})
set(test_kernel_flags ${KELVO_TARGET_FLAGS} ${KELVO_TARGET_PIE_FLAGS}
  -fno-tree-loop-distribute-patterns -fno-stack-protector -fstack-usage)
target_compile_options(test_kernel_elf PRIVATE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${test_kernel_flags}>"
  "$<$<COMPILE_LANGUAGE:ASM>:${KELVO_TARGET_ARMV4_ASM_FLAGS}>")
target_link_options(test_kernel_elf PRIVATE
  ${KELVO_TARGET_LINK_FLAGS} -no-pie
  -T ${test_kernel_dir}/test_kernel.ld -Wl,--gc-sections -Wl,--emit-relocs
  -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)

add_custom_command(OUTPUT ${KELVO_TEST_KERNEL_BIN}
  COMMAND Python3::Interpreter ${KELVO_CHECK_ARMV4_PATH} --elf $<TARGET_FILE:test_kernel_elf>
          --objdump ${CMAKE_OBJDUMP} --root kernel_start
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:test_kernel_elf> ${test_kernel_code}
  COMMAND Python3::Interpreter ${test_kernel_dir}/finish_kernel.py
          --elf $<TARGET_FILE:test_kernel_elf> --readelf ${CMAKE_READELF}
          --code ${test_kernel_code} --size ${KELVO_TEST_KERNEL_SIZE} --output ${KELVO_TEST_KERNEL_BIN}
  DEPENDS test_kernel_elf ${test_kernel_dir}/finish_kernel.py ${KELVO_CHECK_ARMV4_PATH}
          ${KELVO_CHECK_IMAGE}
  COMMENT "Finishing the test kernel (${KELVO_TEST_KERNEL_SIZE} bytes)"
  VERBATIM)
add_custom_target(test_kernel ALL DEPENDS ${KELVO_TEST_KERNEL_BIN})
