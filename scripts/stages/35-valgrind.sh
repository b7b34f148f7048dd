#!/usr/bin/env bash
# The test suite once under valgrind's memcheck, on an uninstrumented GCC build: the library as it
# ships, its tests and the example host. ctest runs every built program through the emulator
# command, here valgrind; a memory error or a definite leak ends the program with status 99, which
# no test expects. QUORVEL_BUILD_ROOT moves the build (default: build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUORVEL_BUILD_ROOT:-build}/valgrind
memcheck="valgrind;-q;--tool=memcheck;--error-exitcode=99;--leak-check=full"
memcheck+=";--errors-for-leak-kinds=definite,indirect;--track-origins=yes"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
echo "valgrind: test suite clean under memcheck"
