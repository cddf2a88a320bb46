# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the WebAssembly build (wasm32-wasi): the static library
# libKalvor.a, which a WASI host links into its module, and the C hosts,
# run by Node's WASI (bash scripts/deps.sh wasi installs what it needs):
#   cmake --workflow --preset wasi   (cmake/builds.toml)
# - Compiler and linker: Debian's clang for wasm32-wasi, and lld's wasm-ld,
#   of the LLVM version cmake/tools.env pins; llvm-ar makes the archive with
#   the symbol index wasm-ld reads.
# - C library: Debian's wasi-libc, with the compiler's builtins for wasm32
#   (libclang-rt-VERSION-dev-wasm32) and libc++'s headers for wasm32
#   (libc++-VERSION-dev-wasm32), of which the library takes <new> alone.
# - Sysroot: a folder whose include/ and lib/ hold links to Debian's
#   wasm32-wasi folders, made here at configure time in the build tree.  The
#   compiler would find those folders under --sysroot=/usr too, but then
#   glibc's headers of /usr/include beside them.
# - Programs: ctest runs each module under Node (cmake/wasi/run.mjs, as
#   CMAKE_CROSSCOMPILING_EMULATOR), which lets it reach the working and the
#   temporary directories.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/wasi")  # Platform/WASI.cmake

# The LLVM of cmake/tools.env's pin.
include("${CMAKE_CURRENT_LIST_DIR}/tools.cmake")
kalvor_llvm_program(_kalvor_clang clang wasi)
kalvor_llvm_program(_kalvor_clangxx clang++ wasi)
kalvor_llvm_program(_kalvor_wasm_ld wasm-ld wasi)
kalvor_llvm_program(_kalvor_ar llvm-ar wasi)
kalvor_llvm_program(_kalvor_ranlib llvm-ranlib wasi)
set(CMAKE_C_COMPILER "${_kalvor_clang}")
set(CMAKE_CXX_COMPILER "${_kalvor_clangxx}")
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR "${_kalvor_ar}" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_kalvor_ranlib}" CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=${_kalvor_wasm_ld}")

foreach(_kalvor_needed /usr/include/wasm32-wasi/stdio.h /usr/lib/wasm32-wasi/libc.a
    /usr/include/wasm32-wasi/c++/v1/new)
  if(NOT EXISTS "${_kalvor_needed}")
    message(FATAL_ERROR "${_kalvor_needed} is missing: run bash scripts/deps.sh wasi")
  endif()
endforeach()

# The sysroot is made once per build tree; its try_compile projects, which
# read this file again in trees of their own, are handed the same one.
if(NOT KALVOR_WASI_SYSROOT)
  set(KALVOR_WASI_SYSROOT "${CMAKE_BINARY_DIR}/wasm32-wasi-sysroot")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KALVOR_WASI_SYSROOT)
foreach(_kalvor_dir include lib)
  if(NOT EXISTS "${KALVOR_WASI_SYSROOT}/${_kalvor_dir}/wasm32-wasi")
    file(MAKE_DIRECTORY "${KALVOR_WASI_SYSROOT}/${_kalvor_dir}")
    file(CREATE_LINK "/usr/${_kalvor_dir}/wasm32-wasi" "${KALVOR_WASI_SYSROOT}/${_kalvor_dir}/wasm32-wasi" SYMBOLIC)
  endif()
endforeach()
set(CMAKE_SYSROOT "${KALVOR_WASI_SYSROOT}")

# Node runs the programs, with the runner that gives them the preopened
# directories and standard streams they can use.
find_program(_kalvor_node node)
get_filename_component(_kalvor_runner "${CMAKE_CURRENT_LIST_DIR}/wasi/run.mjs" ABSOLUTE)
if(_kalvor_node)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_kalvor_node}" --no-warnings "${_kalvor_runner}")
else()
  message(WARNING "node not found: the WASI programs build but do not run (scripts/deps.sh wasi)")
endif()

# Nothing of the host may be found as if it were for WASI; host programs
# (Python for the oracle tests) still are.
set(CMAKE_FIND_ROOT_PATH "${KALVOR_WASI_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
