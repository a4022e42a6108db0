# Run by CPack on its staging tree before it makes the packages: does what
# Debian wants beyond the install rules (binaries stripped of their compiler
# notes, static libraries of their debugging information, manual pages
# compressed, a copyright file and a changelog in every package), and
# checks that the controller's package ships its configuration where the
# tool reads it.
find_program(ZEL_GZIP gzip REQUIRED)

# gzip -9n: no name or time stamp in the header, so the same input gives the
# same bytes.
function(zel_gzip file)
  execute_process(COMMAND ${ZEL_GZIP} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# A package's files are staged per component, the archive's in one tree.
function(zel_staged_root component result)
  if(CPACK_ARCHIVE_COMPONENT_INSTALL OR NOT CPACK_GENERATOR STREQUAL "TGZ")
    set(${result} ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component} PARENT_SCOPE)
  else()
    set(${result} ${CPACK_TEMPORARY_INSTALL_DIRECTORY} PARENT_SCOPE)
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  zel_staged_root(${component} root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  foreach(file IN LISTS files)
    # A library's links are handled with the file they name (in the
    # development package, that file is in the run-time one).
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${ZEL_STRIP} --remove-section=.comment --remove-section=.note ${file}
                      COMMAND_ERROR_IS_FATAL ANY)
    elseif(magic STREQUAL "213c6172")
      # A static library keeps the names a link needs: only its debugging
      # information and notes go, its members' dates and owners zeroed.
      execute_process(COMMAND ${ZEL_STRIP} --strip-debug --enable-deterministic-archives
                              --remove-section=.comment --remove-section=.note ${file}
                      COMMAND_ERROR_IS_FATAL ANY)
    elseif(file MATCHES "/share/man/man[^/]+/[^/]+\\.[0-9][^/.]*$")
      zel_gzip(${file})
    endif()
  endforeach()
  set(doc ${root}/usr/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  file(COPY ${ZEL_DEB_SOURCE_DIR}/copyright ${ZEL_DEB_SOURCE_DIR}/changelog DESTINATION ${doc}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  zel_gzip(${doc}/changelog)
endforeach()

zel_staged_root(zel_eep root)
if(NOT EXISTS ${root}${ZEL_EEP_CONF_PATH})
  message(FATAL_ERROR "The package would not hold ${ZEL_EEP_CONF_PATH}, the configuration the tool reads: "
                      "configure with an absolute ZEL_EEP_CONF_PATH.")
endif()
