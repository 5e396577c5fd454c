# What the two boot-test directories (qemu/, uefi/) do alike: device trees compiled from their
# dts/, and one test per line of a case table, run by a Python runner.

find_program(KELVO_DTC dtc REQUIRED)

# kelvo_compile_dts(TARGET DIR_VAR): TARGET compiles every dts/NAME.dts of this directory into
# DIR/NAME.dtb; DIR_VAR is set to DIR.
function(kelvo_compile_dts target dir_var)
  set(dtb_dir ${CMAKE_CURRENT_BINARY_DIR}/dtb)
  file(GLOB dts_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dts/*.dts)
  set(dtb_files)
  foreach(dts IN LISTS dts_files)
    get_filename_component(tree ${dts} NAME_WE)
    set(dtb ${dtb_dir}/${tree}.dtb)
    add_custom_command(OUTPUT ${dtb}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dtb_dir}
      COMMAND ${KELVO_DTC} -q -I dts -O dtb -o ${dtb} ${dts}
      DEPENDS ${dts} VERBATIM)
    list(APPEND dtb_files ${dtb})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${dtb_files})
  set(${dir_var} ${dtb_dir} PARENT_SCOPE)
endfunction()

# kelvo_add_boot_cases(PREFIX P TABLE FILE RUNNER SCRIPT ARGS ... PROPERTIES ...): the test
# P.NAME for each case NAME of FILE (lines that begin with a lower-case letter or a digit),
# running SCRIPT --cases FILE --case NAME ARGS, with the test properties PROPERTIES. Editing the
# table adds and removes tests at the next build.
function(kelvo_add_boot_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TABLE;RUNNER" "ARGS;PROPERTIES")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_TABLE})
  file(STRINGS ${arg_TABLE} case_lines REGEX "^[a-z0-9]")
  foreach(line IN LISTS case_lines)
    string(REGEX MATCH "^[a-z0-9-]+" name "${line}")
    add_test(NAME ${arg_PREFIX}.${name}
      COMMAND ${Python3_EXECUTABLE} ${arg_RUNNER} --cases ${arg_TABLE} --case ${name} ${arg_ARGS})
    set_tests_properties(${arg_PREFIX}.${name} PROPERTIES ${arg_PROPERTIES})
  endforeach()
endfunction()
