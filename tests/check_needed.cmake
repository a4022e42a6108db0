# Checks what BINARY needs at run time. LINKAGE libc: the C library as its
# only shared library. LINKAGE static: no dynamic section at all, so neither
# an interpreter (the dynamic loader) nor any shared library.
execute_process(COMMAND ${READELF} -d -l ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
if(LINKAGE STREQUAL "static")
  if(NOT dynamic MATCHES "There is no dynamic section in this file" OR dynamic MATCHES "INTERP|DYNAMIC")
    message(FATAL_ERROR "${BINARY} is not linked statically:\n${dynamic}")
  endif()
  message(STATUS "${BINARY} has no dynamic section and no interpreter")
  return()
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
# ALLOW_LOADER: the C library's dynamic loader may be named too (a statically
# linked unwinder asks it for _dl_find_object); it comes with the C library.
if(ALLOW_LOADER)
  list(FILTER needed EXCLUDE REGEX "Shared library: \\[ld[-.][^]]*\\]")
endif()
# ALLOW_LIBM: the C library's maths part may be named too (the statically
# linked C++ run-time library's hash tables call it on some CPUs); it is part
# of the C library's package.
if(ALLOW_LIBM)
  list(FILTER needed EXCLUDE REGEX "Shared library: \\[libm\\.so\\.6\\]")
endif()
if(NOT needed STREQUAL "Shared library: [libc.so.6]")
  message(FATAL_ERROR "${BINARY} needs: ${needed}")
endif()
message(STATUS "${BINARY} needs only the C library")
