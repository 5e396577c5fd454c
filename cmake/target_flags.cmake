# The cross compiler's flags for code that runs on the target, in one place: the image build
# (image/CMakeLists.txt, and with it the test kernel and decode-count), the target self-tests
# (tests/target_selftest/selftest.cmake) and the host tests that compile or assemble target
# code of their own (tests/decompressor, tests/stack, tests/image, the entry shims of tests/qemu)
# all include this file. (The checks' own tests assemble planted instructions with a -march
# of their choosing: those are fixtures, not the image's flags.)
#
# The processor table serves cores from ARMv4 up (StrongARM and FA526 have no BX, ARM720T and
# ARM920T no CLZ), so everything the boot-loader path runs is ARMv4 ARM code: no BX, BLX, CLZ,
# LDRD, STRD, PLD and no ARMv5 multiplies. The image holds no Thumb code, so its ARM code
# returns with `mov pc, lr` as well as with `bx lr`. The compiler calls the runtime's
# __clzsi2 and __ctzsi2 for what ARMv5 would do with CLZ.

set(KELVO_TARGET_ARCH armv4)
set(KELVO_TARGET_ARCH_FLAGS -march=${KELVO_TARGET_ARCH} -marm)
# The EFI stub runs only under ARMv7 UEFI firmware, and nothing on the boot-loader path calls
# into it; it calls the firmware through pointers to Thumb code, which needs BX or BLX.
set(KELVO_EFI_STUB_ARCH_FLAGS -march=armv5te -marm)
# A warning fails the build in every compile for the target: the compiler's (the assembly
# sources go through its preprocessor too) and the assembler's. KELVO_TARGET_LINK_FLAGS below
# make the linker's fatal as well.
set(KELVO_TARGET_WARNING_FLAGS -Wall -Wextra -Wshadow -Werror -Wa,--fatal-warnings)
# The start-up assembly: ARMv7 and virtualization instructions stand only on the paths of the
# cores that have them (image_checks/check_armv4_path.py checks the rest).
set(KELVO_TARGET_ASM_FLAGS -march=armv7ve -marm -mfloat-abi=soft ${KELVO_TARGET_WARNING_FLAGS})
# Other assembly runs on every core (the runtime's, the self-tests' entry): assembled for ARMv4,
# so that the assembler itself refuses anything newer.
set(KELVO_TARGET_ARMV4_ASM_FLAGS
  ${KELVO_TARGET_ARCH_FLAGS} -mfloat-abi=soft ${KELVO_TARGET_WARNING_FLAGS})

# Soft float, 32-bit enums (Debian's ARM libfdt uses them) and no unaligned word access (QEMU
# does not fault on one, real cores with the MMU off do).
set(KELVO_TARGET_ABI_FLAGS -mfloat-abi=soft -mno-unaligned-access -fno-short-enums)
set(KELVO_TARGET_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-unwind-tables -fno-asynchronous-unwind-tables
  -nostdlib -Os -ffunction-sections -fdata-sections)
# On top of those for C++ only (the C compiler warns about them).
set(KELVO_TARGET_CXX_ONLY_FLAGS -fno-rtti -fno-threadsafe-statics)

# Everything a target compile of ARMv4 C++ code needs.
set(KELVO_TARGET_FLAGS
  ${KELVO_TARGET_ARCH_FLAGS} ${KELVO_TARGET_ABI_FLAGS} ${KELVO_TARGET_FREESTANDING_FLAGS}
  ${KELVO_TARGET_CXX_ONLY_FLAGS} ${KELVO_TARGET_WARNING_FLAGS})

# Position independence: the image runs wherever it is loaded, and nothing corrects it but the
# start-up stage's global offset table words. Everything but the decompressor is PIE, reaching
# its globals relative to the code; hidden_visibility.h, forced into each compile, hides extern
# declarations too, which -fvisibility=hidden leaves visible (a visible one would need a table
# word). The decompressor is PIC, reaching each global through its table word. The test kernel
# and the target self-tests are PIE as the image is.
get_filename_component(kelvo_hidden_visibility_header
  ${CMAKE_CURRENT_LIST_DIR}/../startup/hidden_visibility.h ABSOLUTE)
set(KELVO_TARGET_PIE_FLAGS -fPIE -fvisibility=hidden -include ${kelvo_hidden_visibility_header})
set(KELVO_TARGET_PIC_FLAGS -fpic)

set(KELVO_TARGET_LINK_FLAGS
  ${KELVO_TARGET_ARCH_FLAGS} -mfloat-abi=soft -nostdlib -nostartfiles -static -Wl,--fatal-warnings)
