#!/usr/bin/env bash
# The library's own code: clang-tidy on the Linux build's commands, and clang-format's style.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/linux
[ -f "$build/compile_commands.json" ] || cmake --preset linux >/dev/null
clang-tidy -p "$build" --quiet src/Quorvel.cpp
clang-format --dry-run --Werror include/Quorvel.h src/*.cpp src/*.hpp
echo "lint: clang-tidy and clang-format clean"
