# libzel_eep, the public C library (lib/include/zel_eep.h), shipped as
# distributions ship a library:
#   libzel_eep.so.1      SONAME libzel_eep.so.1, exporting the zel_eep_*
#                        names alone (version ZEL_EEP_1), the C++ run-time
#                        library linked in statically: it needs the C
#                        library alone, as the programs do
#   libzel_eep.a         the same objects for static programs (with
#                        -lstdc++, as zel-eep.pc's Libs.private says)
#   zel-eep.pc           pkg-config
#   ZelEepConfig.cmake   find_package(ZelEep): ZelEep::zel_eep and
#                        ZelEep::zel_eep_static
# with the header, the manual page zel_eep(3) and an example program, as
# the components libzel_eep (the run-time library) and libzel_eep_dev (the
# rest), each a Debian package of its own (deb.cmake).
#
# The top level includes this after lib/, where the library's parts are
# made, and only where the image model (which needs the JSON library) is
# built. The fuzz build links the parts directly and does not build it.
if(ZEL_EEP_FUZZ)
  return()
endif()

# zel_library_parts(<result> <target>): the target and the static and
# object libraries it is made of, the project's own, in link order.
function(zel_library_parts result target)
  set(parts)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue part)
    if(NOT TARGET ${part} OR part IN_LIST parts)
      continue()
    endif()
    get_target_property(type ${part} TYPE)
    get_target_property(imported ${part} IMPORTED)
    if(imported OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      continue()
    endif()
    list(APPEND parts ${part})
    get_target_property(links ${part} LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
  set(${result} ${parts} PARENT_SCOPE)
endfunction()
zel_library_parts(zel_library_parts zel_eep_api)

# Every part is position-independent for the shared library, and hides its
# names: only the interface's functions (which the parts do not hide) are
# seen outside; the version script then exports the zel_eep_* names alone.
foreach(part IN LISTS zel_library_parts)
  set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON VISIBILITY_INLINES_HIDDEN ON)
  if(NOT part STREQUAL zel_eep_api)
    set_target_properties(${part} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endif()
endforeach()

# Programs linked statically (ZEL_EEP_STATIC) have no use for a shared
# library. Their parts are compiled as above all the same: the same objects
# as the other release build's, which the compiler cache then gives them.
if(ZEL_EEP_STATIC)
  return()
endif()

# The build settings of the library: the configuration the tools read and
# their run-time directory, so that a program using the library and the
# tools work on the same EEPROM, lock and marker.
add_library(zel_eep_settings OBJECT)
zel_add_settings(zel_eep_settings "${ZEL_EEP_CONF_PATH}" "${ZEL_EEP_RUN_DIR}")
target_link_libraries(zel_eep_settings PRIVATE zel_access zel_embedded)
set_target_properties(zel_eep_settings PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)

set(zel_library_map ${CMAKE_CURRENT_LIST_DIR}/library/zel_eep.map)
add_library(zel_eep_shared SHARED)
target_link_libraries(zel_eep_shared PRIVATE zel_eep_api zel_eep_settings zel_embedded)
target_include_directories(zel_eep_shared INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib/include>
                                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(zel_eep_shared PROPERTIES
  OUTPUT_NAME zel_eep EXPORT_NAME zel_eep
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${zel_library_map})
# Every reference resolved at link time (no symbol left for the program to
# supply) and bound at load time; the C++ run-time library and GCC's
# support library inside, their names local like the rest. The sanitizers' run-time libraries must stay
# shared and provide the names the instrumented code leaves open.
target_link_options(zel_eep_shared PRIVATE -Wl,--version-script=${zel_library_map})
if(NOT ZEL_EEP_SANITIZE)
  target_link_options(zel_eep_shared PRIVATE -Wl,--no-undefined -Wl,-z,defs -Wl,-z,now -static-libstdc++ -static-libgcc)
endif()

# The static library: one relocatable object made of every object of the
# parts and the settings, in which the zel_eep_* names alone stay global, so
# that a static program may give any other name (gc_Image, m_error, ...) to
# something of its own. Section groups become plain sections first: the C++
# run-time library's inline functions it holds are then its own copies.
set(zel_library_object ${CMAKE_CURRENT_BINARY_DIR}/zel_eep_static.o)
set(zel_library_objects)
foreach(part IN LISTS zel_library_parts ITEMS zel_eep_settings)
  # Objects only: a part's precompiled header is among them too.
  list(APPEND zel_library_objects $<FILTER:$<TARGET_OBJECTS:${part}>,EXCLUDE,\\.gch$>)
endforeach()
add_custom_command(OUTPUT ${zel_library_object}
  COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -Wl,--force-group-allocation -o ${zel_library_object}.all
          ${zel_library_objects}
  COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM} -DINPUT=${zel_library_object}.all
          -DOUTPUT=${zel_library_object} -P ${CMAKE_CURRENT_LIST_DIR}/library/localize_names.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zel_library_object}.all
  DEPENDS ${zel_library_objects} ${zel_library_parts} zel_eep_settings
          ${CMAKE_CURRENT_LIST_DIR}/library/localize_names.cmake
  COMMENT "Linking the static library's object, its internal names made local"
  COMMAND_EXPAND_LISTS VERBATIM)
add_library(zel_eep_static STATIC ${zel_library_object})
set_target_properties(zel_eep_static PROPERTIES OUTPUT_NAME zel_eep EXPORT_NAME zel_eep_static LINKER_LANGUAGE CXX)
target_include_directories(zel_eep_static INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib/include>
                                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# What a C program's link needs beside it: the C++ run-time library, and
# the maths library its hash tables call on some CPUs (PowerPC among them).
set(zel_library_private_libs stdc++ m)
target_link_libraries(zel_eep_static INTERFACE ${zel_library_private_libs})

# Installed: the run-time library alone in libzel_eep; its link, the static
# library, header, pkg-config file, CMake package, manual page and example
# in libzel_eep_dev.
set(zel_library_components libzel_eep libzel_eep_dev)
# Shared libraries are not executables: mode 0644, as Debian has them.
install(TARGETS zel_eep_shared EXPORT ZelEepTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT libzel_eep NAMELINK_COMPONENT libzel_eep_dev)
install(TARGETS zel_eep_static EXPORT ZelEepTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libzel_eep_dev)
install(FILES ${PROJECT_SOURCE_DIR}/lib/include/zel_eep.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT libzel_eep_dev)

set(zel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZelEep)
install(EXPORT ZelEepTargets NAMESPACE ZelEep:: DESTINATION ${zel_cmake_dir} COMPONENT libzel_eep_dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/library/ZelEepConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZelEepConfig.cmake INSTALL_DESTINATION ${zel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelEepConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelEepConfig.cmake ${PROJECT_BINARY_DIR}/ZelEepConfigVersion.cmake
        DESTINATION ${zel_cmake_dir} COMPONENT libzel_eep_dev)

# The pkg-config file names the prefix the install goes to (cmake --install
# --prefix included): its users expect an absolute one, which
# PKG_CONFIG_SYSROOT_DIR moves into a staging tree. Everything else is known
# now; the prefix is filled in at install time.
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  set(path "${CMAKE_INSTALL_${dir}}")
  if(NOT IS_ABSOLUTE "${path}")
    string(PREPEND path "\${prefix}/")
  endif()
  string(TOLOWER ${dir} name)
  set(zel_pc_${name} "${path}")
endforeach()
set(zel_pc_version ${PROJECT_VERSION})
list(TRANSFORM zel_library_private_libs PREPEND -l OUTPUT_VARIABLE zel_pc_libs_private)
string(JOIN " " zel_pc_libs_private ${zel_pc_libs_private})
set(zel_pc_prefix "@zel_pc_prefix@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/library/zel-eep.pc.in ${PROJECT_BINARY_DIR}/zel-eep.pc.in @ONLY)
# Written straight into the install's folder: installs of the one build
# tree under different prefixes may run at the same time.
set(zel_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${zel_pc_dir}")
  string(PREPEND zel_pc_dir "\${CMAKE_INSTALL_PREFIX}/")
endif()
install(CODE "set(zel_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(zel_pc \"\$ENV{DESTDIR}${zel_pc_dir}/zel-eep.pc\")
  message(STATUS \"Installing: \${zel_pc}\")
  configure_file(\"${PROJECT_BINARY_DIR}/zel-eep.pc.in\" \"\${zel_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zel_pc}\")"
  COMPONENT libzel_eep_dev)

# The manual page of every function, and the example program it shows in
# full, among the development package's documentation.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zel_eep.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libzel_eep_dev)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/library/zel_eep_example.c
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzel-eep-dev/examples COMPONENT libzel_eep_dev)
