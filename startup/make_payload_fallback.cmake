# Payload of an image while tools/make-payload is not built: the xz stream of KERNEL followed by
# the kernel's size as a little-endian word, written to OUTPUT.
#   cmake -DKERNEL=file -DOUTPUT=file -P make_payload_fallback.cmake
execute_process(
  COMMAND xz --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=128MiB --stdout ${KERNEL}
  OUTPUT_FILE ${OUTPUT}.xz
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xz failed on ${KERNEL}: ${rc}")
endif()
file(SIZE ${KERNEL} size)
set(escapes "")
foreach(shift 0 8 16 24)
  math(EXPR byte "(${size} >> ${shift}) & 0xFF")
  math(EXPR o1 "${byte} / 64")
  math(EXPR o2 "(${byte} / 8) % 8")
  math(EXPR o3 "${byte} % 8")
  string(APPEND escapes "\\${o1}${o2}${o3}")
endforeach()
execute_process(COMMAND printf "${escapes}" OUTPUT_FILE ${OUTPUT}.size RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "printf failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${OUTPUT}.xz ${OUTPUT}.size OUTPUT_FILE ${OUTPUT})
file(REMOVE ${OUTPUT}.xz ${OUTPUT}.size)
