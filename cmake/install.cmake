# What `cmake --install` puts where (GNUInstallDirs, under the prefix):
#   bin/                                the six host programs
#   share/torvane-flash-tools/          FLASHPRO.EXE, FLASHSAV.EXE and romsend.exe, when built
#   share/doc/torvane-flash-tools/      the README and docs/
#   share/man/man1/                     a manual page for each host program
#   share/bash-completion/completions/  completion for the programs with options
# The Debian package (scripts/release) is this tree under /usr.
set(TORVANE_PACKAGE torvane-flash-tools)
set(TORVANE_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/${TORVANE_PACKAGE})

set(host_programs romsend romsend-many flashprog flashsave boardsim dosrun)
install(TARGETS ${host_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The programs for the board's DOS and for Windows are data on this host.
if(TORVANE_DOS_PROGRAM)
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/FLASHPRO.EXE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/FLASHSAV.EXE
          DESTINATION ${TORVANE_SHARE_DIR})
endif()
if(TORVANE_WINDOWS_PROGRAM)
  install(FILES ${TORVANE_WINDOWS_PROGRAM} DESTINATION ${TORVANE_SHARE_DIR})
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TORVANE_PACKAGE})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TORVANE_PACKAGE}/docs)

# The manual pages: roff beside each program (PROGRAM/PROGRAM.1), the
# version filled in at configure time and compressed at build time, as
# man(1) and Debian expect them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages)
foreach(program ${host_programs})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${program}/${program}.1 ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page} VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash completion, beside each program with options (PROGRAM/PROGRAM.bash),
# under the program's name where bash-completion looks for it.
foreach(program romsend-many flashsave boardsim dosrun)
  install(FILES ${program}/${program}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
