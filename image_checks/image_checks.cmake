# The checks that the image's cross build runs on a link before it writes the image, and the
# ARMv4 copy of a prebuilt library that it links: each fails the build on a link (or a library)
# that breaks a rule of the code (README.md), naming what it found. Included by
# image/CMakeLists.txt (the test kernel's build, tests/kernel/kernel.cmake, uses the path check
# too) and by tests/image, which tries each on small links and archives.
#
# KELVO_CHECK_IMAGE: no absolute word outside the words the start-up stage corrects, and the
#   global offset table's objects; writes the image file.
# KELVO_CHECK_ARMV4_PATH: everything that boot_entry (or another root) reaches is ARMv4 code.
# KELVO_MAKE_ARMV4_LIBRARY: the ARMv4 copy of a library, checked by disassembly.
# The last two read ELF files with check_image.py's reader.
set(KELVO_CHECK_IMAGE ${CMAKE_CURRENT_LIST_DIR}/check_image.py)
set(KELVO_CHECK_ARMV4_PATH ${CMAKE_CURRENT_LIST_DIR}/check_armv4_path.py)
set(KELVO_MAKE_ARMV4_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/make_armv4_library.py)
