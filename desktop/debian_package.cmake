# A Debian package of what `cmake --install` puts under /usr, built by `cpack -G DEB`
# (scripts/package). Included from the top level, where CPack has to be.
set(CPACK_GENERATOR DEB)
# Values reach CPack as written (the description has quotes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME loudnest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "Loudnest developers <loudnest@users.noreply.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The first line is the synopsis; CPack indents the rest and marks empty lines with " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[stream what this computer plays to phones on the network
Loudnest turns a computer into a wireless audio source for phones on the same
local network. It records what the computer plays from the default output of
a PulseAudio-compatible sound server (PulseAudio or PipeWire) and sends it as
48 kHz stereo float audio over WebSocket to every phone that paired by scanning
the QR code in its window. Phones without the app can listen in their browser.

The menu entry "PC Loudnest Sender" starts the capture helper in app mode,
which runs the sender and feeds it; loudnest-sender alone serves a test tone,
an input device or raw audio from another program.]])

# Libraries from the binaries; the sound server and the windows' faces are what a desktop
# has anyway, and the sender still serves (a test tone, another input) without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, fonts-dejavu-core, fonts-nanum")

# The entry names the helper by its path under the real prefix, so the staging directory
# must come from DESTDIR, not from the prefix. A package lives in /usr, whatever prefix
# `cmake --install` would take in this build.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
