#!/usr/bin/env bash
# Runs the libFuzzer target for CTest:
#   run.sh seeds <fuzz_quorvel> <corpus> <build-dir>                    every seed once, alone
#   run.sh run   <fuzz_quorvel> <corpus> <build-dir> <seconds> <workers> coverage-guided, bounded
# Any crash, sanitizer report, failed check, hang or memory blow-up fails; the input that caused it
# is kept in <build-dir>/findings. Inputs the run discovers go to a temporary directory.
set -euo pipefail
mode=$1 fuzzer=$2 corpus=$3 build=$4
findings=$build/findings
mkdir -p "$findings"

report() {
  grep -E 'quorvel fuzz:|ERROR:|runtime error|SUMMARY' "$1" | head -n 20 || true
}

if [ "$mode" = seeds ]; then
  rm -rf "$findings" && mkdir -p "$findings"
  log=$build/seeds.log
  "$fuzzer" -runs=0 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || {
    report "$log"
    echo "fuzz: a committed seed fails; the input is kept in $findings"
    exit 1
  }
  echo "fuzz: $(find "$corpus" -type f | wc -l) seeds pass"
  exit 0
fi

seconds=$5 workers=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$build/fuzz.log
# A hang is an input running for 25 s: a thousand elements take microseconds.
status=0
"$fuzzer" -fork="$workers" -max_total_time="$seconds" -timeout=25 \
  -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  report "$log"
  tail -n 20 "$log"
  echo "fuzz: findings (exit status $status) kept in $findings"
  exit 1
fi
last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
execs=${last%%:*}
echo "fuzz: ${execs#\#} inputs in $seconds s on $workers workers, $(find "$work" -type f | wc -l) new inputs kept, no findings"
