# Fails unless BINARY's only needed shared library is the C library.
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
# ALLOW_LOADER: the C library's dynamic loader may be named too (a statically
# linked unwinder asks it for _dl_find_object); it comes with the C library.
if(ALLOW_LOADER)
  list(FILTER needed EXCLUDE REGEX "Shared library: \\[ld[-.][^]]*\\]")
endif()
if(NOT needed STREQUAL "Shared library: [libc.so.6]")
  message(FATAL_ERROR "${BINARY} needs: ${needed}")
endif()
message(STATUS "${BINARY} needs only libc.so.6")
