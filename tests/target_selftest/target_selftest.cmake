# Building a target self-test (selftest.cmake) from the host build and booting it under QEMU.

include_guard(GLOBAL)
include(ExternalProject)

# kelvo_add_target_selftest(NAME DIR BINARY_VAR): builds DIR's self-test NAME with the cross
# toolchain; BINARY_VAR is set to its raw binary.
function(kelvo_add_target_selftest name dir binary_var)
  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/target)
  set(binary ${binary_dir}/${name}.bin)
  ExternalProject_Add(${name}_target
    SOURCE_DIR ${dir}
    BINARY_DIR ${binary_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DKELVO_TOP=${CMAKE_SOURCE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${binary})
  set(${binary_var} ${binary} PARENT_SCOPE)
endfunction()

# kelvo_selftest_test(TEST BINARY BOARD CPU MODE EXIT [TEXT]): one boot of BINARY, passing when
# QEMU exits with EXIT and, if given, the output holds TEXT (run_selftest.sh).
function(kelvo_selftest_test test binary board cpu mode exit)
  add_test(NAME ${test}
    COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_selftest.sh ${binary} ${board} ${cpu} ${mode} ${exit} ${ARGN})
endfunction()
