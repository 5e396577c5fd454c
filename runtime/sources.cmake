# Sources of runtime for the ARM image build.
#
# KELVO_RUNTIME_SOURCES: every source of the runtime.
# KELVO_RUNTIME_COMPILE_OPTIONS: what the runtime's sources need on top of the image's flags:
#   -fno-tree-loop-distribute-patterns keeps the compiler from turning the byte loops of
#   memcpy, memmove and memset into calls of those very routines.
set(KELVO_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_to_number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/division.cpp
  ${CMAKE_CURRENT_LIST_DIR}/division_abi.S
  ${CMAKE_CURRENT_LIST_DIR}/long_arithmetic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bit_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aeabi_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stack_protector.cpp)
set(KELVO_RUNTIME_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
