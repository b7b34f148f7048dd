# Builds a Windows side of the interchange matrix, stream_matrix.exe and the two DLLs, from SOURCE
# into BUILD with TOOLCHAIN. Run with cmake -P. Where the toolchain's compiler is missing it builds
# nothing and says so: the side then skips, naming the program it lacks.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${TOOLCHAIN} compiler_line REGEX "^set\\(CMAKE_C_COMPILER ")
string(REGEX REPLACE "^set\\(CMAKE_C_COMPILER ([^)]+)\\)$" "\\1" compiler "${compiler_line}")
find_program(found ${compiler})
if(NOT found)
  message(STATUS "no ${compiler}: the side is not built")
  return()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR} --toolchain ${TOOLCHAIN}
          -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_CLI=OFF -DQUORVEL_BUILD_BENCH=OFF
          -DQUORVEL_PYTHON_PACKAGE=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target stream_matrix
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the side in ${BUILD} failed:\n${out}")
endif()
