# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The WASI platform (CMAKE_SYSTEM_NAME WASI), which CMake itself knows only
# from 3.31 on: cmake/wasm32-wasi.cmake puts this folder on the module path.
# Its C library and tools follow Unix's conventions (objects NAME.o,
# archives libNAME.a).  A program is a WebAssembly module, NAME.wasm; there
# are no shared libraries, so a library is a static archive that a host
# links into its module.
set(WASI 1)
set(UNIX 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
