# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The Windows DLL: Kalvor.dll, its GNU import library libKalvor.dll.a for
# MinGW hosts, and an MSVC import library Kalvor.lib for Visual Studio
# hosts, made from the DLL's export list (Kalvor.def) with llvm-dlltool.
# dllexport on the six functions is the export list: nothing else leaves
# the DLL.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Kalvor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.rc @ONLY)
target_sources(Kalvor PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.rc)
set_target_properties(Kalvor PROPERTIES PREFIX "")

if(MINGW)
  # The DLL imports KERNEL32.dll and the C runtime DLL (msvcrt.dll) alone:
  # it is linked without MinGW's start-up code and libraries (libgcc,
  # libstdc++, winpthreads, mingwex), and its entry point is its own
  # (src/dll_windows.c).  MinGW's printf replacement would come from
  # mingwex: the C runtime's own printf prints the library's messages.
  target_sources(kalvor_objects PRIVATE ${PROJECT_SOURCE_DIR}/src/dll_windows.c)
  target_compile_definitions(kalvor_objects PRIVATE __USE_MINGW_ANSI_STDIO=0)
  # No link time in the DLL's headers (its COFF header, export directory
  # and checksum), so that the same sources give the same bytes.
  target_link_options(Kalvor PRIVATE -nostdlib LINKER:--no-insert-timestamp
    LINKER:--output-def,${CMAKE_CURRENT_BINARY_DIR}/Kalvor.def)
  target_link_libraries(Kalvor PRIVATE kernel32 msvcrt)

  # The pinned LLVM's llvm-dlltool (cmake/tools.env), as tests/msvc/ finds
  # it, else the system's default one.
  include(${CMAKE_CURRENT_LIST_DIR}/../tools.cmake)
  find_program(KALVOR_DLLTOOL NAMES llvm-dlltool-${KALVOR_LLVM_VERSION} llvm-dlltool)
  if(KALVOR_DLLTOOL)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
      set(kalvor_dlltool_args -m arm64)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(kalvor_dlltool_args -m i386:x86-64)
    else()
      # 32-bit x86 C symbols carry a leading underscore, which the import
      # library adds to the DLL's export names.
      set(kalvor_dlltool_args -m i386)
    endif()
    add_custom_command(TARGET Kalvor POST_BUILD
      COMMAND ${KALVOR_DLLTOOL} ${kalvor_dlltool_args} -D Kalvor.dll
        -d ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.def -l ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.lib
      BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.lib
      COMMENT "MSVC import library Kalvor.lib"
      VERBATIM)
    if(KALVOR_INSTALL)
      install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.lib ${CMAKE_CURRENT_BINARY_DIR}/Kalvor.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  else()
    message(WARNING "llvm-dlltool not found: no MSVC import library Kalvor.lib (Debian: install llvm-${KALVOR_LLVM_VERSION})")
  endif()
endif()
