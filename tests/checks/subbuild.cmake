# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Configures and builds one target of this source tree in a build of its
# own, for a check that needs another build beside the one it runs in:
#   cmake -DSOURCE=DIR -DBINARY=DIR -DGENERATOR=G -DBUILD_TYPE=TYPE -DTARGET=T
#         [-DWERROR=ON] [-DTOOLCHAIN=FILE -DCC=C -DCXX=C++ | -DHOST=ON] -P subbuild.cmake
# HOST=ON builds with the host's own compiler, whatever the environment
# names; otherwise with the given toolchain file and compilers, and the
# library alone (no tests, examples or install rules).
set(args -G ${GENERATOR} -S ${SOURCE} -B ${BINARY} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKALVOR_WERROR=${WERROR})
if(HOST)
  list(APPEND args -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF)
else()
  list(APPEND args -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
  if(TOOLCHAIN)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
endif()
set(env ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS)
foreach(step IN ITEMS "${args}" "--build;${BINARY};--target;${TARGET}")
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} ${step} RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake ${step} failed:\n${output}")
  endif()
endforeach()
message(STATUS "built ${TARGET} in ${BINARY}")
