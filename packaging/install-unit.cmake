# Run at install time: writes the systemd unit VELMORA_UNIT_NAME from VELMORA_UNIT_TEMPLATE,
# with @VELMORA_PROGRAM_PATH@ naming VELMORA_PROGRAM where this installation puts it. The
# prefix is the one in force now, not at configure time, so `cmake --install --prefix DIR`
# and the Debian package (prefix /usr) each get their own path.
# Expects VELMORA_UNIT_TEMPLATE, VELMORA_UNIT_NAME, VELMORA_UNIT_STAGING, VELMORA_UNIT_DIR,
# VELMORA_BINDIR (the last two relative to the prefix, or absolute) and VELMORA_PROGRAM.
foreach(dir_variable VELMORA_UNIT_DIR VELMORA_BINDIR)
  if(NOT IS_ABSOLUTE "${${dir_variable}}")
    set(${dir_variable} "${CMAKE_INSTALL_PREFIX}/${${dir_variable}}")
  endif()
endforeach()
set(VELMORA_PROGRAM_PATH "${VELMORA_BINDIR}/${VELMORA_PROGRAM}")
configure_file("${VELMORA_UNIT_TEMPLATE}" "${VELMORA_UNIT_STAGING}/${VELMORA_UNIT_NAME}" @ONLY)
# file(INSTALL) adds DESTDIR, as the generated install rules do.
file(INSTALL DESTINATION "${VELMORA_UNIT_DIR}" TYPE FILE
     FILES "${VELMORA_UNIT_STAGING}/${VELMORA_UNIT_NAME}")
