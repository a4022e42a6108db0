# The JSON library (nlohmann-json, header-only), which the image tool alone
# needs. Found as CMake finds any package, so that a cross build takes the
# sysroot's copy: first its CMake package, then its pkg-config file. Sets
# ZEL_JSON_FOUND and, when found, the interface target zel_json.
#
# pkg-config knows nothing of CMake's sysroot: in a cross build it is asked
# only when the environment points it into the sysroot (PKG_CONFIG_LIBDIR or
# PKG_CONFIG_SYSROOT_DIR, as SDK environments set them), never at the build
# machine's files. -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON hides the
# library from both look-ups.

set(ZEL_JSON_FOUND FALSE)
find_package(nlohmann_json 3 CONFIG QUIET)
if(nlohmann_json_FOUND)
  add_library(zel_json INTERFACE)
  target_link_libraries(zel_json INTERFACE nlohmann_json::nlohmann_json)
  set(ZEL_JSON_FOUND TRUE)
  message(STATUS "nlohmann-json: CMake package in ${nlohmann_json_DIR}")
elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_nlohmann_json AND
       (NOT CMAKE_CROSSCOMPILING OR DEFINED ENV{PKG_CONFIG_LIBDIR} OR DEFINED ENV{PKG_CONFIG_SYSROOT_DIR}))
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZEL_JSON_PC QUIET IMPORTED_TARGET nlohmann_json>=3)
  endif()
  if(ZEL_JSON_PC_FOUND)
    add_library(zel_json INTERFACE)
    target_link_libraries(zel_json INTERFACE PkgConfig::ZEL_JSON_PC)
    set(ZEL_JSON_FOUND TRUE)
    message(STATUS "nlohmann-json: pkg-config, ${ZEL_JSON_PC_INCLUDEDIR}")
  endif()
endif()
