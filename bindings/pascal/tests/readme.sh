#!/usr/bin/env bash
# One of the README's examples: its pascal block number <n> is the example file as it stands, and
# each built program of it prints the README's text block number <n>, which is what the top-level
# README's C example shows (values from the independent model). Block 1 is the one filter call,
# block 2 the live series.
# Usage: readme.sh <README.md> <n> <example.pas> <top-level README.md> <work dir> <program>...
set -euo pipefail
readme=$1 n=$2 example=$3 top=$4 work=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
block() {  # block <fence> <n> <file>: the text of the n-th block so fenced
  awk -v fence="$1" -v want="$2" '$0 == fence { n++; shown = n == want; next } shown && /^```$/ { exit } shown { print }' "$3"
}
block '```pascal' "$n" "$readme" >"$work/example.pas"
block '```text' "$n" "$readme" >"$work/shown.txt"
block '```text' 1 "$top" >"$work/c.txt"
for file in example.pas shown.txt c.txt; do
  [ -s "$work/$file" ] || { echo "pascal: no block for $file in the READMEs" >&2; exit 1; }
done
diff -u "$example" "$work/example.pas" || { echo "pascal: the README's example $n is not $example" >&2; exit 1; }
diff -u "$work/c.txt" "$work/shown.txt" || { echo "pascal: the README shows other values than the C example" >&2; exit 1; }
for program in "$@"; do
  "$program" >"$work/printed.txt"
  diff -u "$work/shown.txt" "$work/printed.txt" || { echo "pascal: $program prints other values" >&2; exit 1; }
done
echo "pascal: the README's example $n prints the documented values ($# programs)"
