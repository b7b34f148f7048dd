#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the concurrency
# test under ThreadSanitizer, with Clang on Linux. The library itself is instrumented too.
# QUORVEL_BUILD_ROOT moves the builds (default: build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=${QUORVEL_BUILD_ROOT:-build}

configure() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "$@" >/dev/null
}

# A sanitizer report ends the program with an exit code no test expects from its program, so a
# test that expects a failure exit cannot pass on a report.
export ASAN_OPTIONS=exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=exitcode=86:halt_on_error=1:second_deadlock_stack=1

# The shared object links with --no-undefined, so it takes the sanitizers' runtime as a shared
# library (-shared-libsan), found by rpath.
runtime=$(dirname "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)")
link="-shared-libsan -Wl,-rpath,$runtime"
asan=$root/asan-ubsan
configure "$asan" "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link"
cmake --build "$asan"
# The packaging tests build a consumer of their own, without these flags, and an uninstrumented
# program cannot load the instrumented library; they run in every preset and under valgrind.
ctest --test-dir "$asan" --output-on-failure --no-tests=error -j "$(nproc)" -E '^packaging\.'

# Clang 14's shared ThreadSanitizer runtime crashes at start-up on this kernel's address layout,
# so the program carries the static one and the library resolves its hooks from the program: the
# -z undefs, placed last on the link line, lifts --no-undefined for this build only.
tsan=$root/tsan
configure "$tsan" "-fsanitize=thread -fno-omit-frame-pointer" "-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,undefs"
cmake --build "$tsan" --target test_concurrency
ctest --test-dir "$tsan" --output-on-failure --no-tests=error -R '^Concurrency\.'
echo "sanitizers: test suite clean under ASan+UBSan, concurrency test clean under TSan"
