# decode-count.elf, built by the image's cross build (included from image/CMakeLists.txt): the
# image's decompressor and runtime objects as a Linux user-mode program, for counting the
# decoder's instructions under QEMU's user-mode emulator (count-decode.sh).
add_executable(decode-count.elf ${CMAKE_CURRENT_LIST_DIR}/decode_count.cpp
               $<TARGET_OBJECTS:kelvo_decompressor> $<TARGET_OBJECTS:kelvo_runtime>)
target_compile_options(decode-count.elf PRIVATE ${KELVO_TARGET_FLAGS} ${KELVO_TARGET_PIC_FLAGS})
target_include_directories(decode-count.elf PRIVATE ${KELVO_TOP})
target_link_options(decode-count.elf PRIVATE
  ${KELVO_TARGET_LINK_FLAGS} -Wl,--gc-sections -z noexecstack)
