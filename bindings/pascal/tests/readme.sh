#!/usr/bin/env bash
# The README's example: its pascal block is examples/Example.pas as it stands, and each built
# program of it prints the README's text block, which is what the top-level README's C example
# shows (values from the independent model).
# Usage: readme.sh <README.md> <Example.pas> <top-level README.md> <work dir> <program>...
set -euo pipefail
readme=$1 example=$2 top=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
awk '/^```pascal$/ { code = 1; next } code && /^```$/ { exit } code { print }' "$readme" >"$work/Example.pas"
awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$readme" >"$work/shown.txt"
awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$top" >"$work/c.txt"
for block in Example.pas shown.txt c.txt; do
  [ -s "$work/$block" ] || { echo "pascal: no $block block in the READMEs" >&2; exit 1; }
done
diff -u "$example" "$work/Example.pas" || { echo "pascal: the README's example is not $example" >&2; exit 1; }
diff -u "$work/c.txt" "$work/shown.txt" || { echo "pascal: the README shows other values than the C example" >&2; exit 1; }
for program in "$@"; do
  "$program" >"$work/printed.txt"
  diff -u "$work/shown.txt" "$work/printed.txt" || { echo "pascal: $program prints other values" >&2; exit 1; }
done
echo "pascal: the README's example prints the documented values ($# programs)"
