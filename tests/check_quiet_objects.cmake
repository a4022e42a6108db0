# The library's code (the access layer, the image model and the public
# interface, which go into libzel_eep) must behave as a guest in another
# program: it never prints, never ends the process and neither sets timers
# nor changes signal dispositions. Checks that none of OBJECTS (archives or
# object files, ";"-separated) refers to a function that would.
set(forbidden alarm setitimer signal sigaction sigprocmask printf fprintf vprintf vfprintf puts fputs putchar
    fputc perror fwrite exit _exit _Exit quick_exit)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --undefined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  foreach(name IN LISTS forbidden)
    # Versioned or fortified names count too (printf@GLIBC, __printf_chk).
    if(symbols MATCHES "[ \n]U (__)?${name}(_chk)?(@[^\n]*)?\n")
      message(FATAL_ERROR "${object} refers to ${name}")
    endif()
  endforeach()
endforeach()
message(STATUS "no object of the library prints, exits or touches signals and timers")
