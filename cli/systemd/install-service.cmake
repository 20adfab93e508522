# Run at install time (install(CODE) in cli/CMakeLists.txt): writes velmora-check.service
# with ExecStart naming the program where this installation puts it. The prefix is the one
# in force now, not at configure time: `cmake --install --prefix DIR` and the Debian package
# (prefix /usr) each get their own path.
# Expects VELMORA_UNIT_TEMPLATE, VELMORA_UNIT_STAGING, VELMORA_UNIT_DIR and VELMORA_BINDIR
# (the last two relative to the prefix, or absolute).
foreach(dir_variable VELMORA_UNIT_DIR VELMORA_BINDIR)
  if(NOT IS_ABSOLUTE "${${dir_variable}}")
    set(${dir_variable} "${CMAKE_INSTALL_PREFIX}/${${dir_variable}}")
  endif()
endforeach()
set(VELMORA_CHECK_BINARY "${VELMORA_BINDIR}/velmora-check")
configure_file("${VELMORA_UNIT_TEMPLATE}" "${VELMORA_UNIT_STAGING}/velmora-check.service" @ONLY)
# file(INSTALL) adds DESTDIR, as the generated install rules do.
file(INSTALL DESTINATION "${VELMORA_UNIT_DIR}" TYPE FILE
     FILES "${VELMORA_UNIT_STAGING}/velmora-check.service")
