# Runs at install time, after the variables LOUDNEST_DESKTOP_* are set (see CMakeLists.txt).
set(helper "${CMAKE_INSTALL_PREFIX}/${LOUDNEST_DESKTOP_BINDIR}/loudnest-macos-capture")
# Quoted, the Exec key takes spaces; these characters would need escapes of two kinds.
if(helper MATCHES "[\\\\\"`$%]")
  message(FATAL_ERROR "cannot name ${helper} in a desktop entry: choose a prefix without \\ \" ` $ or %")
endif()
set(LOUDNEST_DESKTOP_EXEC "\"${helper}\"")
configure_file("${LOUDNEST_DESKTOP_TEMPLATE}" "${LOUDNEST_DESKTOP_STAGED}" @ONLY)
file(INSTALL "${LOUDNEST_DESKTOP_STAGED}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${LOUDNEST_DESKTOP_DATADIR}/applications")
