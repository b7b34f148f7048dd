#!/usr/bin/env bash
# The library's exponential and cosine against MPFR on a few seconds' worth of random periods; the
# exhaustive run over all 2^32 periods is recorded in tools/verify_math/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/verify-math
cmake -S tools/verify_math -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
"$build/verify_math" --sample "${QUORVEL_VERIFY_SECONDS:-5}"
