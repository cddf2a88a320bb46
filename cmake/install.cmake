# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Install rules: the header, the library with its SONAME, a CMake package
# (find_package(Kalvor CONFIG) -> Kalvor::Kalvor) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(KALVOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kalvor)

install(TARGETS Kalvor
  EXPORT KalvorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT KalvorTargets
  NAMESPACE Kalvor::
  DESTINATION ${KALVOR_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/KalvorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfig.cmake
  INSTALL_DESTINATION ${KALVOR_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfigVersion.cmake
  DESTINATION ${KALVOR_CMAKE_DIR})

# The .pc file finds its prefix from where it is installed, so the whole
# tree can be moved.
file(RELATIVE_PATH KALVOR_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kalvor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kalvor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kalvor.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The license, the README, the changelog and the pages the README links to
# (SECURITY.md, docs/), where a user of an install tree or an archive looks for them, and
# the host that loads the library by name, which the README points to.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/SECURITY.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvor)
file(GLOB KALVOR_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${KALVOR_DOCS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvor/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/dlopen_host.c DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvor/examples)

# A macOS build for one architecture installs the universal dylib when
# KALVOR_MACOS_UNIVERSAL_WITH names the dylib of the other architecture's
# build: llvm-lipo joins the two in place of the one just installed.
set(KALVOR_MACOS_UNIVERSAL_WITH "" CACHE FILEPATH
  "macOS: the other architecture's libKalvor dylib, joined with this one's into the installed universal dylib")
if(APPLE AND KALVOR_MACOS_UNIVERSAL_WITH)
  include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
  find_program(KALVOR_LIPO NAMES lipo llvm-lipo llvm-lipo-${KALVOR_LLVM_VERSION})
  if(NOT KALVOR_LIPO)
    message(FATAL_ERROR "KALVOR_MACOS_UNIVERSAL_WITH needs lipo or llvm-lipo, which is not found")
  endif()
  install(CODE "
    set(dylib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:Kalvor>\")
    execute_process(COMMAND \"${KALVOR_LIPO}\" -create \"$<TARGET_FILE:Kalvor>\" \"${KALVOR_MACOS_UNIVERSAL_WITH}\"
      -output \"\${dylib}\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"llvm-lipo could not join the dylibs into \${dylib}\")
    endif()")
endif()

