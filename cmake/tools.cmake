# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The pinned tool versions of cmake/tools.env as CMake variables, and the
# tools found by them.  Toolchain files and CMake files include this file:
#   include("${CMAKE_CURRENT_LIST_DIR}/tools.cmake")
# and then have KALVOR_LLVM_VERSION, KALVOR_ZIG_PACKAGE, KALVOR_ZIG_VERSION
# and KALVOR_ZIG_INTEGRITY, and:
#   kalvor_llvm_program(VARIABLE TOOL GROUP)
#     VARIABLE is the path of the pinned LLVM's TOOL (Debian names it
#     TOOL-VERSION), or the configure fails naming the
#     scripts/deps.sh GROUP that installs it.
#   kalvor_zig(VARIABLE TOOLCHAINS GROUP)
#     VARIABLE is the folder of the pinned zig that scripts/deps.sh installs
#     under TOOLCHAINS/zig (the executable VARIABLE/zig, its bundled lib/
#     beside it), after checking that it is the pinned version; or the
#     configure fails naming the scripts/deps.sh GROUP that installs it.
# The file is read again on every include (try_compile projects read the
# toolchain file in their own scope), which costs one small file read.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/tools.env" _kalvor_pins REGEX "^[A-Z0-9_]+=")
foreach(_kalvor_pin IN LISTS _kalvor_pins)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _kalvor_pin "${_kalvor_pin}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT KALVOR_LLVM_VERSION OR NOT KALVOR_ZIG_VERSION)
  message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR}/tools.env gives no KALVOR_LLVM_VERSION or KALVOR_ZIG_VERSION")
endif()

# find_program(... REQUIRED) came with CMake 3.18: this fails the same way
# on older ones.
macro(kalvor_llvm_program variable tool group)
  find_program(${variable} NAMES ${tool}-${KALVOR_LLVM_VERSION})
  if(NOT ${variable})
    message(FATAL_ERROR "${tool}-${KALVOR_LLVM_VERSION} not found: run bash scripts/deps.sh ${group}")
  endif()
endmacro()

function(kalvor_zig variable toolchains group)
  set(home "${toolchains}/zig/node_modules/${KALVOR_ZIG_PACKAGE}")
  if(NOT EXISTS "${home}/zig")
    message(FATAL_ERROR "zig ${KALVOR_ZIG_VERSION} is not in ${home}: run bash scripts/deps.sh ${group}")
  endif()
  execute_process(COMMAND "${home}/zig" version OUTPUT_VARIABLE version ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT version STREQUAL KALVOR_ZIG_VERSION)
    message(FATAL_ERROR "${home}/zig is version '${version}', not the pinned ${KALVOR_ZIG_VERSION} "
      "(cmake/tools.env): run bash scripts/deps.sh ${group}")
  endif()
  set(${variable} "${home}" PARENT_SCOPE)
endfunction()
