# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The macOS toolchain, cross-compiling on a Debian host (bash scripts/deps.sh
# macos installs what it needs), for the one architecture that
# KALVOR_MACOS_ARCH names: x86_64 or arm64.  cmake/x86_64-apple-macos.cmake
# and cmake/arm64-apple-macos.cmake set it and include this file:
#   cmake --workflow --preset macos-x86_64   (cmake/builds.toml)
# A build is for one architecture; the macos-arm64 preset's checks join the
# x86_64 and arm64 dylibs into the universal one with llvm-lipo.
#
# - Compiler: Debian's clang for ARCH-apple-macos11.0, against the macOS
#   C headers of that architecture and the libc++ headers that the Zig
#   compiler bundles (the npm package, which deps.sh installs under
#   build/toolchains/zig; cmake/tools.env pins both versions).  libc++ is
#   configured as Apple ships it: ABI version 1 and its availability markup
#   on, so the headers only reach for what the macOS 11 libc++.1.dylib has.
# - Linker: Debian's ld64.lld.  Every link takes libSystem from Zig's
#   text stub libSystem.11.tbd (it covers both architectures), laid out in a
#   sysroot of stubs.  Shared libraries are given no C++ library at all:
#   libKalvor needs no C++ run time, so its dylib depends on
#   /usr/lib/libSystem.B.dylib alone, and a C++ symbol it came to need would
#   fail its link (tests/macos/ checks the dependencies and that libSystem
#   defines every symbol the dylib imports).  Executables (the
#   tests and examples) need all of libc++: they link Zig's libc++ and
#   libc++abi for ARCH-macos statically; zig builds them once per
#   architecture into build/toolchains/.  lld signs arm64 code ad hoc, as
#   macOS requires.
#
# What this makes links for macOS; it cannot run on Linux.
#
# Variable (cache or environment): KALVOR_MACOS_TOOLCHAINS, the folder that
# holds zig/ (default build/toolchains of this source tree).
if(KALVOR_MACOS_ARCH STREQUAL "x86_64")
  set(_kalvor_zig_arch x86_64)
elseif(KALVOR_MACOS_ARCH STREQUAL "arm64")
  set(_kalvor_zig_arch aarch64)
else()
  message(FATAL_ERROR "KALVOR_MACOS_ARCH is '${KALVOR_MACOS_ARCH}', not x86_64 or arm64")
endif()
if(CMAKE_OSX_ARCHITECTURES AND NOT CMAKE_OSX_ARCHITECTURES STREQUAL KALVOR_MACOS_ARCH)
  message(FATAL_ERROR "This toolchain builds for ${KALVOR_MACOS_ARCH} only, not CMAKE_OSX_ARCHITECTURES "
    "'${CMAKE_OSX_ARCHITECTURES}': build each architecture with its own toolchain file and join the "
    "dylibs with llvm-lipo, as the macos-arm64 preset's checks do")
endif()
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${KALVOR_MACOS_ARCH})
set(CMAKE_SYSTEM_VERSION 20.0.0)  # Darwin 20 is macOS 11
# The oldest macOS the build supports (README.md names it): the compiler's
# target, and tests/macos/ checks each Mach-O file's LC_BUILD_VERSION
# against it.  The headers and libSystem's stub below are macOS 11's.
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "The oldest macOS the build supports" FORCE)

set(_kalvor_source_dir "${CMAKE_CURRENT_LIST_DIR}/../..")
get_filename_component(_kalvor_source_dir "${_kalvor_source_dir}" ABSOLUTE)
# A setting given as a CMake variable, else in the environment, else its
# default.
macro(_kalvor_setting name default)
  if(DEFINED ENV{${name}} AND NOT ${name})
    set(${name} "$ENV{${name}}")
  endif()
  if(NOT ${name})
    set(${name} "${default}")
  endif()
endmacro()
_kalvor_setting(KALVOR_MACOS_TOOLCHAINS "${_kalvor_source_dir}/build/toolchains")
# try_compile projects read this file again: hand them the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KALVOR_MACOS_TOOLCHAINS)

# zig and LLVM of the versions cmake/tools.env pins.
include("${_kalvor_source_dir}/cmake/tools.cmake")
kalvor_zig(_kalvor_zig "${KALVOR_MACOS_TOOLCHAINS}" macos)
set(_kalvor_zig_lib "${_kalvor_zig}/lib")
kalvor_llvm_program(_kalvor_clang clang macos)
kalvor_llvm_program(_kalvor_clangxx clang++ macos)
kalvor_llvm_program(_kalvor_ld64 ld64.lld macos)
kalvor_llvm_program(_kalvor_ar llvm-ar macos)
kalvor_llvm_program(_kalvor_ranlib llvm-ranlib macos)
kalvor_llvm_program(_kalvor_install_name_tool llvm-install-name-tool macos)
set(CMAKE_C_COMPILER "${_kalvor_clang}")
set(CMAKE_CXX_COMPILER "${_kalvor_clangxx}")
set(CMAKE_C_COMPILER_TARGET ${KALVOR_MACOS_ARCH}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KALVOR_MACOS_ARCH}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_AR "${_kalvor_ar}" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_kalvor_ranlib}" CACHE FILEPATH "")
set(CMAKE_LINKER "${_kalvor_ld64}" CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL "${_kalvor_install_name_tool}" CACHE FILEPATH "")

# The sysroot holds libSystem's stub as usr/lib/libSystem.tbd, where
# clang's own -lSystem finds it, as in an SDK.  Its headers come through the
# flags below instead: libc++ first, then clang's own, then the macOS C
# headers, as Xcode orders them.  Nothing from the Linux host's
# /usr/include or library path is used.
set(_kalvor_sysroot "${KALVOR_MACOS_TOOLCHAINS}/macos${CMAKE_OSX_DEPLOYMENT_TARGET}-sysroot")
if(NOT EXISTS "${_kalvor_sysroot}/usr/lib/libSystem.tbd")
  file(MAKE_DIRECTORY "${_kalvor_sysroot}/usr/lib")
  file(CREATE_LINK "${_kalvor_zig_lib}/libc/darwin/libSystem.11.tbd"
    "${_kalvor_sysroot}/usr/lib/libSystem.tbd" SYMBOLIC)
endif()
set(CMAKE_OSX_SYSROOT "${_kalvor_sysroot}" CACHE PATH "")
set(_kalvor_c_flags "")
foreach(dir ${_kalvor_zig_arch}-macos.11-none any-macos.11-any any-macos-any)
  string(APPEND _kalvor_c_flags " -idirafter ${_kalvor_zig_lib}/libc/include/${dir}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${_kalvor_c_flags}")
set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${_kalvor_zig_lib}/libcxx/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -stdlib++-isystem ${_kalvor_zig_lib}/libcxxabi/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_LIBCPP_ABI_VERSION=1 -D_LIBCPP_ABI_NAMESPACE=__1${_kalvor_c_flags}")

# ld64.lld needs -platform_version, which clang passes for ld64 520 and
# later; 609 is the ld64 of the Xcode that brought the macOS 11 SDK.
# -nostdlib++: clang names no libc++ of its own; executables take it from
# the archives named below, shared libraries from nowhere.
# --threads=1: ld64.lld-14 hashes the output in as many pieces as it has
# threads to make LC_UUID, so that the same objects linked on machines with
# other numbers of processors (or under taskset) got other UUIDs.
set(_kalvor_link "--ld-path=${_kalvor_ld64} -mlinker-version=609 -nostdlib++ -Wl,--threads=1")
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/rules.cmake")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kalvor_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kalvor_link}")

# Zig's libc++ and libc++abi for this target, built once by zig from the
# sources it bundles (a trivial C++ program makes it build them) into its
# own cache under KALVOR_MACOS_TOOLCHAINS.
set(_kalvor_libcxx_dir "${KALVOR_MACOS_TOOLCHAINS}/zig-libcxx-${_kalvor_zig_arch}-macos${CMAKE_OSX_DEPLOYMENT_TARGET}")
if(NOT EXISTS "${_kalvor_libcxx_dir}/libc++.a" OR NOT EXISTS "${_kalvor_libcxx_dir}/libc++abi.a")
  message(STATUS "Building Zig's libc++ for ${_kalvor_zig_arch}-macos${CMAKE_OSX_DEPLOYMENT_TARGET} in ${_kalvor_libcxx_dir}")
  file(REMOVE_RECURSE "${_kalvor_libcxx_dir}")
  file(MAKE_DIRECTORY "${_kalvor_libcxx_dir}")
  file(WRITE "${_kalvor_libcxx_dir}/probe.cpp"
    "#include <string>\nint main(int argc, char **) { return int(std::to_string(argc).size()); }\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
      "ZIG_GLOBAL_CACHE_DIR=${_kalvor_libcxx_dir}/cache" "ZIG_LOCAL_CACHE_DIR=${_kalvor_libcxx_dir}/cache"
      "${_kalvor_zig}/zig" c++ -target ${_kalvor_zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}
      "${_kalvor_libcxx_dir}/probe.cpp" -o "${_kalvor_libcxx_dir}/probe"
    RESULT_VARIABLE _kalvor_result
    ERROR_VARIABLE _kalvor_error)
  if(NOT _kalvor_result EQUAL 0)
    message(FATAL_ERROR "zig could not build libc++ for ${_kalvor_zig_arch}-macos: ${_kalvor_error}")
  endif()
  foreach(archive libc++.a libc++abi.a)
    file(GLOB_RECURSE _kalvor_found "${_kalvor_libcxx_dir}/cache/o/*/${archive}")
    list(LENGTH _kalvor_found _kalvor_count)
    if(NOT _kalvor_count EQUAL 1)
      message(FATAL_ERROR "expected one ${archive} in zig's cache, found: ${_kalvor_found}")
    endif()
    file(COPY "${_kalvor_found}" DESTINATION "${_kalvor_libcxx_dir}")
  endforeach()
  file(REMOVE_RECURSE "${_kalvor_libcxx_dir}/cache")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "${_kalvor_link} ${_kalvor_libcxx_dir}/libc++.a ${_kalvor_libcxx_dir}/libc++abi.a")

# Nothing of the Linux host may be found as if it were for macOS (the
# tests build GoogleTest from source instead); host programs still are.
set(CMAKE_FIND_ROOT_PATH "${_kalvor_sysroot}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KALVOR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
