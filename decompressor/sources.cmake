# Sources of decompressor for the ARM image build.
set(KELVO_DECOMPRESSOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_unpack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branch_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lzma2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lzma_decoder.cpp)
