# The cross build of a target self-test (tests/runtime/target, tests/startup/target): a raw,
# position-independent binary that QEMU boots, with the image's compiler flags so that what it
# checks is the code as the image holds it. Included by each self-test's own project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The image's flags (cmake/target_flags.cmake), position independent and hidden as the image's
# compiles are (the PIE flags force startup/hidden_visibility.h into every compile), so that no
# global needs a global offset table word here either.
include(${KELVO_TOP}/cmake/target_flags.cmake)
set(kelvo_selftest_flags ${KELVO_TARGET_FLAGS} ${KELVO_TARGET_PIE_FLAGS})

# kelvo_selftest(NAME SOURCES ... [COMPILE_OPTIONS ...] [ASM_FLAGS ...]): NAME.elf and NAME.bin
# from the shared entry and SOURCES, linked by the self-test's selftest.ld.
function(kelvo_selftest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;COMPILE_OPTIONS;ASM_FLAGS")
  if(NOT arg_ASM_FLAGS)
    set(arg_ASM_FLAGS ${KELVO_TARGET_ARMV4_ASM_FLAGS})
  endif()
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/selftest.ld)
  add_executable(${name}
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/selftest_entry.S
    ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${KELVO_TOP})
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:${kelvo_selftest_flags};${arg_COMPILE_OPTIONS}>"
    "$<$<COMPILE_LANGUAGE:ASM>:${arg_ASM_FLAGS}>")
  target_link_options(${name} PRIVATE
    ${KELVO_TARGET_LINK_FLAGS}
    -T ${script}
    -Wl,--gc-sections -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
  set_target_properties(${name} PROPERTIES
    SUFFIX .elf
    LINK_DEPENDS ${script})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${name}.bin
    BYPRODUCTS ${name}.bin)
endfunction()
