#!/usr/bin/env bash
# A minute of coverage-guided fuzzing (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# starting from the committed seeds in fuzz/corpus; inputs it discovers go to a temporary
# directory. Any crash, sanitizer report, failed check, hang or memory blow-up fails the stage, and
# the input that caused it is kept in <build>/fuzz/findings. QUORVEL_BUILD_ROOT moves the build.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUORVEL_BUILD_ROOT:-build}/fuzz
seconds=60
workers=4

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds first, each on its own, so that a regression names its seed.
"$build/fuzz_quorvel" -runs=0 -artifact_prefix="$findings/" fuzz/corpus >"$build/seeds.log" 2>&1 || {
  grep -E 'quorvel fuzz:|ERROR:|runtime error|SUMMARY' "$build/seeds.log" | head -n 20 || true
  echo "fuzz: a committed seed fails; the input is kept in $findings"
  exit 1
}

# A hang is an input running for 25 s: a thousand elements take microseconds.
status=0
"$build/fuzz_quorvel" -fork="$workers" -max_total_time="$seconds" -timeout=25 \
  -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -artifact_prefix="$findings/" "$work" fuzz/corpus >"$build/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  grep -E 'quorvel fuzz:|ERROR:|runtime error|SUMMARY' "$build/fuzz.log" | head -n 20 || true
  tail -n 20 "$build/fuzz.log"
  echo "fuzz: findings (exit status $status) kept in $findings"
  exit 1
fi
last=$(grep -E '^#[0-9]+: cov:' "$build/fuzz.log" | tail -n 1)
execs=${last%%:*}
echo "fuzz: ${execs#\#} inputs in ${seconds} s on $workers workers, $(find "$work" -type f | wc -l) new inputs kept, no findings"
