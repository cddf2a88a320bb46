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
