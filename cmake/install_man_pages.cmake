# Installs the manual pages; cmake/install.cmake sets the torvane_*
# variables before it. Each page of packaging/man/ gets its @NAMES@:
#   @TORVANE_VERSION@   the version, in its .TH line
#   @TORVANE_DATA_DIR@  where FLASHPRO.EXE, FLASHSAV.EXE and romsend.exe lie
#   @TORVANE_DOC_DIR@   where the README and docs/ lie
# for the prefix of this install (CMAKE_INSTALL_PREFIX here is the one
# cmake --install was given), then is compressed without a name or date
# (gzip -n), so that a page is the same whatever the day it was made.
foreach(dir datadir datarootdir mandir)
  if(IS_ABSOLUTE "${torvane_${dir}}")
    set(full_${dir} "${torvane_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${torvane_${dir}}")
  endif()
endforeach()
# A - in a page is a hyphen, which man may show as another character;
# in a path it is \-, the minus sign that is typed.
set(TORVANE_VERSION "${torvane_version}")
string(REPLACE "-" "\\-" TORVANE_DATA_DIR "${full_datadir}/${torvane_package}")
string(REPLACE "-" "\\-" TORVANE_DOC_DIR "${full_datarootdir}/doc/${torvane_package}")
file(MAKE_DIRECTORY "${torvane_man_work}")
set(pages)
foreach(program ${torvane_man_programs})
  set(page "${torvane_man_work}/${program}.1")
  configure_file("${torvane_man_source}/${program}.1" "${page}" @ONLY)
  execute_process(COMMAND "${torvane_gzip}" -9 -n -c "${page}" OUTPUT_FILE "${page}.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed: ${status}")
  endif()
  list(APPEND pages "${page}.gz")
endforeach()
file(INSTALL DESTINATION "${full_mandir}/man1" TYPE FILE FILES ${pages})
