# Where `cmake --install` puts what a host and a user need:
#   include/tolvane/tolvane.h           the header a host includes
#   include/tolvane/tolvane_records.h   its helpers for the records' fields
#   <libdir>/tolvane/tolvane.so         the module, which hosts dlopen
#   <libdir>/tolvane/tolvane-serve      the server that `tolvane serve` starts
#   <libdir>/pkgconfig/tolvane.pc       the header's flags and the module's path
#   bin/tolvane                         the bundled host, which finds the module
#                                       at ../<libdir>/tolvane/tolvane.so
#   <mandir>/man1/tolvane.1             its man pages, when help2man made them:
#   <mandir>/man1/tolvane-COMMAND.1     the program's and one for each command

install(FILES ${PROJECT_SOURCE_DIR}/include/tolvane/tolvane.h
              ${PROJECT_SOURCE_DIR}/include/tolvane/tolvane_records.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane)

install(TARGETS tolvane_module
        LIBRARY DESTINATION ${TOLVANE_MODULE_SUBDIR})

if(TARGET tolvane)
  install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tolvane_serve_program RUNTIME DESTINATION ${TOLVANE_MODULE_SUBDIR})
endif()
if(TARGET tolvane_man_page)
  # The commands' pages are known once the program has listed its commands.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/man/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          FILES_MATCHING PATTERN "tolvane*.1")
endif()

# The pkg-config file names its directories relative to its own place, so the
# tree stays usable wherever it is installed (`cmake --install --prefix DIR`
# chooses the prefix only at install time).
set(TOLVANE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
function(tolvane_pc_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${TOLVANE_PKGCONFIG_DIR}")
  set(TOLVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH to_prefix "/root/${TOLVANE_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(TOLVANE_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
tolvane_pc_path(TOLVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
tolvane_pc_path(TOLVANE_PC_MODULEDIR "${TOLVANE_MODULE_SUBDIR}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvane.pc.in ${CMAKE_BINARY_DIR}/tolvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tolvane.pc DESTINATION ${TOLVANE_PKGCONFIG_DIR})

# A host built against this build tree before anything is installed:
# with PKG_CONFIG_PATH naming the build directory, pkg-config takes
# tolvane-uninstalled.pc for tolvane, giving the source tree's header and
# the module just built.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tolvane-uninstalled.pc CONTENT
"includedir=${PROJECT_SOURCE_DIR}/include
moduledir=$<TARGET_FILE_DIR:tolvane_module>
module=$<TARGET_FILE:tolvane_module>

Name: tolvane
Description: TOLVANE download-ratio module, uninstalled; hosts include its C header and dlopen \${module}
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
")
