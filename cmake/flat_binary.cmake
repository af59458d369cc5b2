# torvane_flat_binary(NAME SOURCES src... [OUTPUT path] [INCLUDES dir...]
#                     [DEFINES def...] [NO_START])
# builds a flat 16-bit program as the board's monitor runs it at 0070:0000
# (the file is the memory image, no header): each source (C++ or GNU
# assembler) with g++ -m16 and the flags of the DOS build, linked by ld with
# cmake/flat_binary/flat_binary.ld, written by objcopy -O binary to OUTPUT
# (default: NAME.bin in the runtime output folder). The entry is
# cmake/flat_binary/start.S (monitor's stack kept, own stack, BSS cleared,
# constructors, main(), far return) unless NO_START: then the first
# source's .text.entry section is the entry. A target NAME builds it; the
# variable TORVANE_FLAT_BINARIES is ON when the 16-bit tool chain is there
# (g++ -m16 from g++-multilib), and the function does nothing otherwise.
set(TORVANE_FLAT_BINARY_DIR ${CMAKE_CURRENT_LIST_DIR}/flat_binary)
find_program(TORVANE_FLAT_CXX g++)
if(TORVANE_FLAT_CXX AND NOT DEFINED CACHE{TORVANE_FLAT_BINARIES})
  file(WRITE ${CMAKE_BINARY_DIR}/flat_m16_check.cpp "#include <stdint.h>\nuint32_t x;\n")
  execute_process(COMMAND ${TORVANE_FLAT_CXX} -m16 -ffreestanding -c ${CMAKE_BINARY_DIR}/flat_m16_check.cpp
                          -o ${CMAKE_BINARY_DIR}/flat_m16_check.o
                  RESULT_VARIABLE flat_check OUTPUT_QUIET ERROR_QUIET)
  if(flat_check EQUAL 0)
    set(TORVANE_FLAT_BINARIES ON CACHE INTERNAL "")
  else()
    set(TORVANE_FLAT_BINARIES OFF CACHE INTERNAL "")
  endif()
endif()

set(TORVANE_FLAT_FLAGS -m16 -march=i386 -Os -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-pie
    -fno-stack-protector -fcf-protection=none -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns
    -Wall -Wextra -Wshadow -Wformat=2)

function(torvane_flat_binary name)
  cmake_parse_arguments(arg "NO_START" "OUTPUT" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT TORVANE_FLAT_BINARIES)
    return()
  endif()
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.bin)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.flat)
  set(sources ${arg_SOURCES})
  if(NOT arg_NO_START)
    set(sources ${TORVANE_FLAT_BINARY_DIR}/start.S ${sources})
  endif()
  set(flags ${TORVANE_FLAT_FLAGS})
  foreach(i ${arg_INCLUDES})
    list(APPEND flags -I ${i})
  endforeach()
  foreach(d ${arg_DEFINES})
    list(APPEND flags -D${d})
  endforeach()
  set(commands)
  set(objects)
  set(n 0)
  foreach(s ${sources})
    get_filename_component(s ${s} ABSOLUTE)
    get_filename_component(base ${s} NAME)
    set(o ${dir}/${n}_${base}.o)
    math(EXPR n "${n} + 1")
    list(APPEND commands COMMAND ${TORVANE_FLAT_CXX} ${flags} -c ${s} -o ${o})
    list(APPEND objects ${o})
    list(APPEND depends ${s})
  endforeach()
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands}
    COMMAND ld -m elf_i386 -T ${TORVANE_FLAT_BINARY_DIR}/flat_binary.ld --gc-sections -nostdlib --no-warn-rwx-segments
            -Map ${dir}/${name}.map -o ${dir}/${name}.elf ${objects}
    COMMAND objcopy -O binary ${dir}/${name}.elf ${arg_OUTPUT}
    DEPENDS ${depends} ${TORVANE_FLAT_BINARY_DIR}/flat_binary.ld ${TORVANE_FLAT_BINARY_DIR}/start.S
    COMMENT "${name}: flat 16-bit program at 0070:0000"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${arg_OUTPUT})
endfunction()
