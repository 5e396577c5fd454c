# Sources of runtime for the ARM image build.
#
# KELVO_RUNTIME_SOURCES: every source of the runtime, for the image.
# KELVO_RUNTIME_COMPILE_OPTIONS: options the runtime's sources need on top of the image's
#   flags. -fno-tree-loop-distribute-patterns keeps the compiler from turning the byte loops
#   of memcpy/memset/memmove into calls of those very routines. The option is also set on the
#   C++ sources themselves below, which takes effect when this file is included from the
#   directory that creates the image target.
set(KELVO_RUNTIME_CXX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_to_number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/division.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_arithmetic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aeabi_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stack_protector.cpp)
set(KELVO_RUNTIME_SOURCES
  ${KELVO_RUNTIME_CXX_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/division_abi.S)
set(KELVO_RUNTIME_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
set_source_files_properties(${KELVO_RUNTIME_CXX_SOURCES} PROPERTIES
  COMPILE_OPTIONS "${KELVO_RUNTIME_COMPILE_OPTIONS}")
