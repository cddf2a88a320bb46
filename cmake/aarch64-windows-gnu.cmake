# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the Windows ARM64 DLL, cross-compiled on a Debian host,
# which has no ARM64 MinGW-w64 (bash scripts/deps.sh macos windows installs
# what it needs):
#   cmake --workflow --preset winarm64   (cmake/builds.toml)
# - Compiler: Debian's clang 14 for aarch64-w64-mingw32, against the
#   MinGW-w64 headers that the Zig compiler bundles (the npm package that
#   cmake/tools.env pins and scripts/deps.sh installs for the macOS build; its name and
#   version are read from there).  <new>, the one C++ header the library
#   includes, comes from Zig's libc++ headers.  Nothing of the Linux host's
#   /usr/include is used.  The headers are told the C runtime is msvcrt.dll
#   (__MSVCRT_VERSION__ 0x700), as the x86 and x64 DLLs use, not the UCRT
#   that Zig's headers default to.
# - Linker: Debian's ld.lld-14 in its MinGW mode.  The DLL is linked as the
#   x86 and x64 ones are (cmake/windows/dll.cmake: -nostdlib, the library's
#   own entry point, KERNEL32 and msvcrt alone), against import libraries
#   of KERNEL32.dll and msvcrt.dll for ARM64 that llvm-dlltool-14 makes,
#   once, from Zig's MinGW-w64 export lists into KALVOR_MACOS_TOOLCHAINS.
# - Resources: llvm-windres-14 writes the version resource as an ARM64
#   COFF object.
# Only a DLL links: there is no C runtime start-up code for programs, so
# the build's own checks compile without linking, and the tests and
# examples are not built (nothing here runs ARM64 Windows code; the winarm64
# phase inspects the DLL instead, tests/windows/arm64_check.sh).
#
# Variable (cache or environment): KALVOR_MACOS_TOOLCHAINS, the folder that
# holds zig/ (default build/toolchains of this source tree).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(_kalvor_triple aarch64-w64-mingw32)

set(_kalvor_source_dir "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(_kalvor_source_dir "${_kalvor_source_dir}" ABSOLUTE)
if(DEFINED ENV{KALVOR_MACOS_TOOLCHAINS} AND NOT KALVOR_MACOS_TOOLCHAINS)
  set(KALVOR_MACOS_TOOLCHAINS "$ENV{KALVOR_MACOS_TOOLCHAINS}")
endif()
if(NOT KALVOR_MACOS_TOOLCHAINS)
  set(KALVOR_MACOS_TOOLCHAINS "${_kalvor_source_dir}/build/toolchains")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KALVOR_MACOS_TOOLCHAINS)

# Zig and LLVM as cmake/tools.env pins them.
include("${CMAKE_CURRENT_LIST_DIR}/tools.cmake")
kalvor_zig(_kalvor_zig "${KALVOR_MACOS_TOOLCHAINS}" macos)
set(_kalvor_zig_version "${KALVOR_ZIG_VERSION}")
set(_kalvor_zig_lib "${_kalvor_zig}/lib")
set(_kalvor_mingw "${_kalvor_zig_lib}/libc/mingw")

kalvor_llvm_program(_kalvor_clang clang "macos windows")
kalvor_llvm_program(_kalvor_clangxx clang++ "macos windows")
kalvor_llvm_program(_kalvor_lld ld.lld "macos windows")
kalvor_llvm_program(_kalvor_ar llvm-ar "macos windows")
kalvor_llvm_program(_kalvor_ranlib llvm-ranlib "macos windows")
kalvor_llvm_program(_kalvor_windres llvm-windres "macos windows")
kalvor_llvm_program(_kalvor_dlltool llvm-dlltool "macos windows")
set(CMAKE_C_COMPILER "${_kalvor_clang}")
set(CMAKE_CXX_COMPILER "${_kalvor_clangxx}")
set(CMAKE_C_COMPILER_TARGET ${_kalvor_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_kalvor_triple})
set(CMAKE_RC_COMPILER "${_kalvor_windres}")
set(CMAKE_AR "${_kalvor_ar}" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_kalvor_ranlib}" CACHE FILEPATH "")
set(KALVOR_DLLTOOL "${_kalvor_dlltool}" CACHE FILEPATH "")
# No program links without start-up code: the compiler checks build a
# static library instead of an executable.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_kalvor_headers "${_kalvor_zig_lib}/libc/include/any-windows-any")
set(_kalvor_c_flags "-nostdlibinc -idirafter ${_kalvor_headers} -D__MSVCRT_VERSION__=0x700")
set(CMAKE_C_FLAGS_INIT "${_kalvor_c_flags}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_kalvor_zig_lib}/libcxx/include -D_LIBCPP_ABI_VERSION=1")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_LIBCPP_ABI_NAMESPACE=__1 -D_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${_kalvor_c_flags}")
set(CMAKE_RC_FLAGS_INIT "--target=${_kalvor_triple} -I ${_kalvor_headers}")

# The import libraries of KERNEL32.dll and msvcrt.dll for ARM64, made from
# Zig's MinGW-w64 export lists (preprocessed for ARM64, as MinGW-w64's own
# build does) into a folder named by Zig's version.
set(_kalvor_libs "${KALVOR_MACOS_TOOLCHAINS}/mingw-arm64-zig${_kalvor_zig_version}")
foreach(dll kernel32 msvcrt)
  if(NOT EXISTS "${_kalvor_libs}/lib${dll}.a")
    file(MAKE_DIRECTORY "${_kalvor_libs}")
    execute_process(
      COMMAND "${_kalvor_clang}" -E -P -x c -DDEF_ARM64 -I "${_kalvor_mingw}/def-include"
        "${_kalvor_mingw}/lib-common/${dll}.def.in" -o "${_kalvor_libs}/${dll}.def"
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
      COMMAND "${_kalvor_dlltool}" -m arm64 -d "${_kalvor_libs}/${dll}.def" -l "${_kalvor_libs}/lib${dll}.a.tmp"
      COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${_kalvor_libs}/lib${dll}.a.tmp" "${_kalvor_libs}/lib${dll}.a")
  endif()
endforeach()
# The compile flags reach the link too, where -nostdlibinc means nothing.
# Data imported without dllimport would need pseudo-relocations, which
# MinGW's start-up code applies and this DLL does not have: the linker
# refuses them.
set(_kalvor_link "--ld-path=${_kalvor_lld} -L${_kalvor_libs} -Wno-unused-command-line-argument")
string(APPEND _kalvor_link " -Wl,--disable-runtime-pseudo-reloc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kalvor_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kalvor_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kalvor_link}")

# CMake would name every Windows system library; there are only these two,
# and the DLL names them itself (cmake/windows/dll.cmake).
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH "${_kalvor_libs}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
