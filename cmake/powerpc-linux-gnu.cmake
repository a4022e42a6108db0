# The controller: 32-bit big-endian PowerPC. Target binaries, tests
# included, run under qemu-ppc (no binfmt_misc needed).
#
# Three settings, each a cache variable (-D...) or else an environment
# variable of the same name; without them Debian's cross compiler and
# emulator are used:
#   ZEL_CROSS_PREFIX   the compilers' prefix, a path allowed
#                      (powerpc-linux-gnu-: powerpc-linux-gnu-gcc, -g++)
#   ZEL_CROSS_SYSROOT  the target's files: the C library and headers the
#                      programs are built against, found by find_*() and
#                      given to qemu-ppc (/usr/powerpc-linux-gnu)
#   ZEL_CROSS_EMULATOR the user-mode emulator, a path allowed (qemu-ppc;
#                      qemu-ppc-static starts a program in four fifths of
#                      its time, having no shared libraries of its own)
# The first configure of a build tree decides; the cache keeps the values.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

# try_compile() reads this file again in a project of its own: hand it the
# settings too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_CROSS_PREFIX ZEL_CROSS_SYSROOT ZEL_CROSS_EMULATOR)
macro(zel_cross_setting name default)
  if(NOT ${name} AND DEFINED ENV{${name}})
    set(${name} "$ENV{${name}}")
  elseif(NOT ${name})
    set(${name} "${default}")
  endif()
endmacro()
zel_cross_setting(ZEL_CROSS_PREFIX powerpc-linux-gnu-)
zel_cross_setting(ZEL_CROSS_SYSROOT /usr/powerpc-linux-gnu)
zel_cross_setting(ZEL_CROSS_EMULATOR qemu-ppc)
set(ZEL_CROSS_PREFIX "${ZEL_CROSS_PREFIX}" CACHE STRING "Prefix of the cross compilers' names, a path allowed")
set(ZEL_CROSS_SYSROOT "${ZEL_CROSS_SYSROOT}" CACHE PATH "The target's C library and headers")
set(ZEL_CROSS_EMULATOR "${ZEL_CROSS_EMULATOR}" CACHE STRING "The user-mode emulator that runs the target's programs")

set(CMAKE_C_COMPILER ${ZEL_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_PREFIX}g++)
# A root file system's layout (an SDK's sysroot: usr/include) is handed to
# the compiler. Debian's cross folder holds include/ and lib/ directly: the
# compiler already searches it and would not find its files under --sysroot.
# Packages (find_package) come from the sysroot alone, as libraries and
# headers do. Debian's cross compiler also searches the build machine's
# /usr/include, after its own folder, for the architecture-independent
# headers Debian installs there once for all (nlohmann-json among them):
# with Debian's folder, the build machine's packages are searched too.
if(IS_DIRECTORY ${ZEL_CROSS_SYSROOT}/usr/include)
  set(CMAKE_SYSROOT ${ZEL_CROSS_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
endif()
set(CMAKE_FIND_ROOT_PATH ${ZEL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_CROSS_EMULATOR} -L ${ZEL_CROSS_SYSROOT})
