# What `cmake --install` puts where (GNUInstallDirs, under the prefix):
#   bin/                                the six host programs
#   share/torvane-flash-tools/          FLASHPRO.EXE, FLASHSAV.EXE and romsend.exe, when built
#   share/doc/torvane-flash-tools/      the README and docs/
#   share/man/man1/                     a manual page for each host program (packaging/man/)
#   share/bash-completion/completions/  completion for the programs with options (packaging/bash-completion/)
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

# The manual pages: roff in packaging/man/, filled in when they are
# installed, so that the folders they name are those of the prefix the
# tree is installed under (cmake --install --prefix decides it only then),
# and compressed as man(1) and Debian expect (cmake/install_man_pages.cmake).
find_program(GZIP_PROGRAM gzip REQUIRED)
install(CODE "set(torvane_man_programs \"${host_programs}\")
set(torvane_man_source \"${PROJECT_SOURCE_DIR}/packaging/man\")
set(torvane_man_work \"${CMAKE_BINARY_DIR}/man\")
set(torvane_version \"${TORVANE_VERSION}\")
set(torvane_package \"${TORVANE_PACKAGE}\")
set(torvane_datadir \"${CMAKE_INSTALL_DATADIR}\")
set(torvane_datarootdir \"${CMAKE_INSTALL_DATAROOTDIR}\")
set(torvane_mandir \"${CMAKE_INSTALL_MANDIR}\")
set(torvane_gzip \"${GZIP_PROGRAM}\")")
install(SCRIPT cmake/install_man_pages.cmake)

# bash completion, in packaging/bash-completion/ (PROGRAM.bash for each
# program with options), under the program's name where bash-completion
# looks for it.
foreach(program romsend-many flashsave boardsim dosrun)
  install(FILES packaging/bash-completion/${program}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
