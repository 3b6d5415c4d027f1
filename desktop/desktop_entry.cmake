# Writes the desktop entry at install time, when the prefix is final
# (`cmake --install --prefix` may change it), with the installed program's
# path in Exec. DESTDIR is a staging root and stays out of that path.
# In: ZAVO_DESKTOP_IN, ZAVO_DESKTOP_OUT, ZAVO_BINDIR, CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${ZAVO_BINDIR}")
  set(exec "${ZAVO_BINDIR}/zavo")
else()
  set(exec "${CMAKE_INSTALL_PREFIX}/${ZAVO_BINDIR}/zavo")
endif()
# Desktop entries give Exec's escapes a meaning of their own; a path that
# would need them is refused rather than written wrong.
if(exec MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "The program's path ${exec} holds a quote, a backquote, a dollar or a backslash, which the desktop entry cannot carry")
endif()
# A blank or another reserved character: the path is quoted.
if(exec MATCHES "[ \t\n'><~|&;*?#()]")
  set(exec "\"${exec}\"")
endif()
set(ZAVO_EXEC "${exec}")
configure_file("${ZAVO_DESKTOP_IN}" "${ZAVO_DESKTOP_OUT}" @ONLY)
