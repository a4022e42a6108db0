# Debian packages through CPack, one per component:
#   zel-eep_<version>_<arch>.deb      the tool, its configuration, manual page, completion
#   zel-eep-static_<version>_<arch>.deb  the same, tool linked statically (ZEL_EEP_STATIC)
#   zel-eep-image_<version>_<arch>.deb  the image tool, its manual page, completion and sample
#   zel-eep-image-static_<version>_<arch>.deb  the same, image tool linked statically (ZEL_EEP_STATIC)
#   zel-eep-sim_<version>_<arch>.deb  the simulator (host builds only)
#   libzel-eep1_<version>_<arch>.deb  the C library libzel_eep.so.1
#   libzel-eep-dev_<version>_<arch>.deb  its header, link, static library,
#                                     pkg-config file, CMake package, manual
#                                     page and example (not in static builds)
# and, from a static build, an archive of the two static packages' files for
# root file systems assembled without dpkg:
#   zel-eep-static_<version>_<arch>.tar.gz
# Build them from a release build: cpack --config <build>/CPackConfig.cmake

set(CPACK_GENERATOR DEB)
if(ZEL_EEP_STATIC)
  list(APPEND CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME zel-eep)
set(CPACK_PACKAGE_CONTACT "zel_eep maintainers <zel-eep@example.com>" CACHE STRING "Maintainer field of the packages")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations such as /etc land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEL_EEP_PACKAGED_COMPONENTS})

set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_NAME zel-eep)
# Debian's way for a static variant: a package of its own name that stands
# in for the dynamic one. It needs no C library, so it depends on nothing.
# Its Provides carries the version, so that a versioned dependency on the
# dynamic package (zel-eep (>= 1.4)) accepts it.
if(ZEL_EEP_STATIC)
  set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_NAME zel-eep-static)
  set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_PROVIDES "zel-eep (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_CONFLICTS zel-eep)
  set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_REPLACES zel-eep)
endif()
string(CONCAT CPACK_COMPONENT_ZEL_EEP_DESCRIPTION
  "read and write the controller's identification and update data\n"
  "zel_eep reads and writes the data a controller keeps in its EEPROM:\n"
  "article and serial numbers, device type, update request flags, update\n"
  "status and ECU update words. It lifts the EEPROM's write protection\n"
  "around each write and repairs the checksums of the identification lists.\n"
  "Update scripts and service technicians call it.")
if(ZEL_EEP_STATIC)
  string(APPEND CPACK_COMPONENT_ZEL_EEP_DESCRIPTION "\n"
    "This package's zel_eep is linked statically, for controllers whose C\n"
    "library is older than the one it was built with.")
endif()
set(CPACK_DEBIAN_ZEL_EEP_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "${ZEL_EEP_CONF_PATH}\n")

set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_NAME zel-eep-image)
# The live commands (read, write, reseal and where on the unit's EEPROM)
# read the configuration that the tool's package holds; the commands on
# image files need nothing. The static tool's package provides zel-eep.
set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_RECOMMENDS zel-eep)
# The static image tool likewise, so that the packages of a dynamic and a
# static build can lie in one folder.
if(ZEL_EEP_STATIC)
  set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_NAME zel-eep-image-static)
  set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_PROVIDES "zel-eep-image (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_CONFLICTS zel-eep-image)
  set(CPACK_DEBIAN_ZEL_EEP_IMAGE_PACKAGE_REPLACES zel-eep-image)
endif()
string(CONCAT CPACK_COMPONENT_ZEL_EEP_IMAGE_DESCRIPTION
  "compose, inspect and check zel_eep EEPROM images\n"
  "zel_eep_image shows every list and field of a controller's EEPROM image\n"
  "as text or JSON, checks the lists' checksums, creates images from a JSON\n"
  "description and changes fields in place. It works on copies of a unit's\n"
  "EEPROM on a PC, on images for zel_eep_sim, and on the live EEPROM.")
if(ZEL_EEP_STATIC)
  string(APPEND CPACK_COMPONENT_ZEL_EEP_IMAGE_DESCRIPTION "\n"
    "This package's zel_eep_image is linked statically, for controllers whose\n"
    "C library is older than the one it was built with.")
endif()

set(CPACK_DEBIAN_ZEL_EEP_SIM_PACKAGE_NAME zel-eep-sim)
set(CPACK_DEBIAN_ZEL_EEP_SIM_PACKAGE_SHLIBDEPS ON)
# fusermount3 mounts for the simulator and unmounts after it even when it is
# killed: it comes with fuse3, which libfuse3 itself does not need.
set(CPACK_DEBIAN_ZEL_EEP_SIM_PACKAGE_DEPENDS fuse3)
# Its images are made and read with the image tool.
set(CPACK_DEBIAN_ZEL_EEP_SIM_PACKAGE_SUGGESTS zel-eep-image)
set(CPACK_DEBIAN_ZEL_EEP_SIM_PACKAGE_SECTION devel)
string(CONCAT CPACK_COMPONENT_ZEL_EEP_SIM_DESCRIPTION
  "simulated zel_eep controller for development PCs\n"
  "zel_eep_sim is a FUSE program that stands in for the controller's EEPROM\n"
  "on a PC, so that zel_eep and the update scripts can be tried there.")

# The C library, named after its SONAME as Debian's libraries are: the
# run-time package holds the library alone and tells dpkg-shlibdeps which
# package provides it (shlibs; a symbols file with every exported name, made
# when the packages are, see deb_config.cmake.in) and ldconfig to run after
# an install or removal (triggers).
if(TARGET zel_eep_shared)
  set(zel_lib_package libzel-eep${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBZEL_EEP_PACKAGE_NAME ${zel_lib_package})
  set(CPACK_DEBIAN_LIBZEL_EEP_PACKAGE_SECTION libs)
  string(CONCAT CPACK_COMPONENT_LIBZEL_EEP_DESCRIPTION
    "C library for a controller's identification and update EEPROM\n"
    "libzel_eep lets programs read and write the data a controller keeps in its\n"
    "EEPROM, and EEPROM image files, as zel_eep and zel_eep_image do: one\n"
    "consistent read of every list, changes checked when they are given,\n"
    "and writes of only the lists that differ under one lift of the write\n"
    "protection, read back, with the identity guarded and a dry run.\n"
    "This package holds the run-time library.")
  set(zel_lib_control ${CMAKE_CURRENT_BINARY_DIR}/${zel_lib_package})
  file(MAKE_DIRECTORY ${zel_lib_control})
  file(WRITE ${zel_lib_control}/shlibs
       "libzel_eep ${PROJECT_VERSION_MAJOR} ${zel_lib_package} (>= ${PROJECT_VERSION})\n")
  file(WRITE ${zel_lib_control}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIBZEL_EEP_PACKAGE_CONTROL_EXTRA
      ${zel_lib_control}/shlibs ${zel_lib_control}/symbols ${zel_lib_control}/triggers)

  set(CPACK_DEBIAN_LIBZEL_EEP_DEV_PACKAGE_NAME libzel-eep-dev)
  set(CPACK_DEBIAN_LIBZEL_EEP_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_LIBZEL_EEP_DEV_PACKAGE_DEPENDS "${zel_lib_package} (= ${PROJECT_VERSION})")
  # Its static library needs the C++ run-time library's (zel-eep.pc).
  set(CPACK_DEBIAN_LIBZEL_EEP_DEV_PACKAGE_RECOMMENDS "libstdc++-dev")
  string(CONCAT CPACK_COMPONENT_LIBZEL_EEP_DEV_DESCRIPTION
    "C library for a controller's identification and update EEPROM (development)\n"
    "libzel_eep lets programs read and write the data a controller keeps in its\n"
    "EEPROM, and EEPROM image files, as zel_eep and zel_eep_image do.\n"
    "This package holds the header zel_eep.h, the static library, the files\n"
    "for pkg-config (zel-eep) and CMake (find_package(ZelEep)), the manual\n"
    "page zel_eep(3) and an example program.")
endif()

# The architecture is the one the compiler builds for (CPack asks dpkg on a
# native build): dpkg-architecture names it from the library architecture,
# or, where CMake found none (a sysroot laid out as a root file system), from
# the compiler's GNU triplet, a vendor's included. Without dpkg-architecture
# the toolchain's processor gives it.
function(zel_deb_architecture result)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(gnu_type IN ITEMS "${CMAKE_LIBRARY_ARCHITECTURE}" "${triplet}")
    if(gnu_type)
      execute_process(COMMAND dpkg-architecture -t ${gnu_type} -q DEB_HOST_ARCH OUTPUT_VARIABLE arch
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(arch)
      set(${result} ${arch} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(debian_names powerpc:powerpc ppc:powerpc ppc64:ppc64 ppc64le:ppc64el aarch64:arm64 x86_64:amd64)
  list(FILTER debian_names INCLUDE REGEX "^${CMAKE_SYSTEM_PROCESSOR}:")
  list(TRANSFORM debian_names REPLACE "^[^:]*:" "")
  set(${result} "${debian_names}" PARENT_SCOPE)
endfunction()
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  zel_deb_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endif()
# The controller's dependency and the files Debian wants besides the
# installed ones are worked out when the packages are made.

# The archive: its paths relative to the root file system it is unpacked
# into (see deb_config.cmake.in for its content).
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

configure_file(deb_config.cmake.in deb_config.cmake.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/deb_config.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/deb_config.cmake.gen)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/deb_config.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/deb_staging.cmake)

include(CPack)
