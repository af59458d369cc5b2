# The project's one version: the VERSION file at the top of the tree.
# Every host program that shows a version includes torvane_version.h
# (TORVANE_VERSION, a string literal), generated into the build folder.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../VERSION torvane_version_text)
string(STRIP "${torvane_version_text}" TORVANE_VERSION)
if(NOT TORVANE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION holds '${TORVANE_VERSION}', not MAJOR.MINOR.PATCH")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../VERSION)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/torvane_version.h
     CONTENT "// Generated from VERSION at configure time.\n#pragma once\n#define TORVANE_VERSION \"@TORVANE_VERSION@\"\n"
     @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
