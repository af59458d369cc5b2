# romsend.exe, the 32-bit Windows program, cross-built with mingw-w64 beside
# the host build, exactly as scripts/build-windows makes it, when
# Debian's g++-mingw-w64-i686-win32 is installed: installed with the rest
# (share/torvane-flash-tools/) and run by the tests under Wine.
# TORVANE_WINDOWS_PROGRAM is its path, empty when it is not built. The
# sanitized build leaves it out by default: the program is the same
# mingw-w64 binary, and that build runs no test of it.
if(TORVANE_SANITIZE)
  set(windows_default OFF)
else()
  set(windows_default ON)
endif()
option(TORVANE_WINDOWS "Also cross-build romsend.exe (32-bit Windows) when mingw-w64 is installed" ${windows_default})
set(TORVANE_WINDOWS_PROGRAM "")
if(TORVANE_WINDOWS AND NOT CMAKE_CROSSCOMPILING)
  find_program(TORVANE_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
  if(TORVANE_MINGW_CXX)
    include(ExternalProject)
    set(windows_dir ${CMAKE_BINARY_DIR}/romsend-win32)
    ExternalProject_Add(romsend_win
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${windows_dir}
      CMAKE_GENERATOR Ninja
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target romsend
      BUILD_BYPRODUCTS ${windows_dir}/bin/romsend.exe
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
    )
    set(TORVANE_WINDOWS_PROGRAM ${windows_dir}/bin/romsend.exe)
  else()
    message(STATUS "No i686-w64-mingw32-g++ (g++-mingw-w64-i686-win32): romsend.exe is not built")
  endif()
endif()
