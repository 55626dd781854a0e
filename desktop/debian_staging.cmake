# Run by CPack on the staged files before it packs them, as Debian's own packaging would:
# strips the compiler's .comment section from the programs (CPack's strip keeps it) and adds
# the notes for Debian's package checker.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB programs "${staged}/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND objcopy --remove-section=.comment "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# A plain copy: CPack's DESTDIR is still set, and file(INSTALL) would put it in front.
file(MAKE_DIRECTORY "${staged}/usr/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides" "${staged}/usr/share/lintian/overrides/loudnest")
