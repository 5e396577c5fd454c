# Sources of the start-up stage for the ARM image build, and the pieces of the image's layout
# that image/CMakeLists.txt uses to link each image.
set(KELVO_STARTUP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/boot_header.S
  ${CMAKE_CURRENT_LIST_DIR}/entry.S
  ${CMAKE_CURRENT_LIST_DIR}/hyp.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_table.S
  ${CMAKE_CURRENT_LIST_DIR}/flat_map.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_v4.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_v7.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_mpu.S
  ${CMAKE_CURRENT_LIST_DIR}/kernel_entry.S
  ${CMAKE_CURRENT_LIST_DIR}/handover.S
  ${CMAKE_CURRENT_LIST_DIR}/libfdt_guard.S
  ${CMAKE_CURRENT_LIST_DIR}/ram_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/move_place.cpp)
# The link description, run through the C preprocessor for the numbers of the layout header,
# which the assembly and the C++ include too.
set(KELVO_STARTUP_LINKER_SCRIPT_SOURCE ${CMAKE_CURRENT_LIST_DIR}/image.ld.S)
set(KELVO_STARTUP_LAYOUT_HEADER ${CMAKE_CURRENT_LIST_DIR}/image_layout.h)
set(KELVO_STARTUP_PAYLOAD_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/payload.S.in)

# The objects of the global offset table, in the layout header's order: its lines that begin
# with got_object(name). The caller's directory reconfigures when the header changes.
function(kelvo_global_offset_table_objects out_var)
  file(STRINGS ${KELVO_STARTUP_LAYOUT_HEADER} lines REGEX "^[ \t]*got_object\\(")
  string(REGEX MATCHALL "got_object\\([A-Za-z0-9_]+\\)" objects "${lines}")
  string(REGEX REPLACE "got_object\\(([A-Za-z0-9_]+)\\)" "\\1" objects "${objects}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVO_STARTUP_LAYOUT_HEADER})
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
