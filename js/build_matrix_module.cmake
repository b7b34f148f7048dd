# Builds the WebAssembly side of the stream interchange matrix in a native build: Quorvel.wasm
# from SOURCE with TOOLCHAIN (the wasm preset's) into BUILD, and beside it in BUILD/js/package the
# package's Node entry point, as the package is laid out. Run with cmake -P and GENERATOR, NODE.
# Only the module is built: no npm, no tests. Where clang cannot make a wasm32 module, or Node or
# npm is missing, it builds nothing and writes why to BUILD/not-built.txt, which the side prints
# as it skips.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${BUILD}/js/package ${BUILD}/not-built.txt)  # no earlier module passes for this one
file(MAKE_DIRECTORY ${BUILD})

function(not_built)
  string(CONCAT why ${ARGN})
  message(STATUS "the wasm side is not built: ${why}")
  file(WRITE ${BUILD}/not-built.txt "${why}\n")
endfunction()

# The package's configure looks for npm, though the module needs none of it.
find_program(node ${NODE} NO_CACHE)
if(NOT node)
  not_built("${NODE} not found")
  return()
endif()
find_program(npm npm NO_CACHE)
if(NOT npm)
  not_built("npm not found")
  return()
endif()

# Whether the toolchain's clang makes a module at all, before CMake's own checks fail less
# clearly: its wasm32 target, the WASI sysroot's C++ headers, wasm-ld.
file(STRINGS ${TOOLCHAIN} lines REGEX "^set\\(CMAKE_CXX_COMPILER(_TARGET)? ")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^set\\((CMAKE_CXX_COMPILER(_TARGET)?) ([^)]+)\\)$" "\\1;\\3" pair "${line}")
  list(GET pair 0 key)
  list(GET pair 1 ${key})
endforeach()
find_program(compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
if(NOT compiler)
  not_built("${CMAKE_CXX_COMPILER} not found")
  return()
endif()
set(probe ${BUILD}/probe)
file(WRITE ${probe}/probe.cpp
  "#include <cstdint>\n#include <cstring>\n#include <limits>\n#include <wasm_simd128.h>\n"
  "extern \"C\" __attribute__((export_name(\"probe\"))) std::int32_t probe() { return 0; }\n")
execute_process(
  COMMAND ${compiler} --target=${CMAKE_CXX_COMPILER_TARGET} -msimd128 -nostartfiles -Wl,--no-entry
          -o ${probe}/probe.wasm ${probe}/probe.cpp
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE ${probe})
if(NOT status EQUAL 0)
  string(STRIP "${out}" out)
  not_built("${CMAKE_CXX_COMPILER} cannot build a ${CMAKE_CXX_COMPILER_TARGET} module here "
            "(its wasm32 target, the WASI sysroot or wasm-ld is missing): ${out}")
  return()
endif()

# The wasm preset's configuration, its tests (and their npm ci) left out.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR} --toolchain ${TOOLCHAIN}
          -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
          "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DQUORVEL_BUILD_TESTS=OFF
          -DQUORVEL_NODE=${node}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target Quorvel
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the wasm side in ${BUILD} failed:\n${out}")
endif()
# The package as npm pack would take it (its package.json is the configured one), less what only
# a browser, CommonJS or TypeScript reads.
file(COPY ${SOURCE}/js/src/core.js ${SOURCE}/js/src/node.js ${BUILD}/bin/Quorvel.wasm
     DESTINATION ${BUILD}/js/package)
message(STATUS "the wasm side: ${BUILD}/js/package")
