#!/usr/bin/env bash
# The README's example: its java block is examples/Example.java as it stands; compiled against the
# jar and run against the built library, it prints the README's text block, whose values are, as
# binary32, those the top-level README's C example shows (values from the independent model).
# Usage: readme.sh <README.md> <Example.java> <top-level README.md> <work dir> <jar> <jna.jar> <library> <python>
set -euo pipefail
readme=$1 example=$2 top=$3 work=$4 jar=$5 jna=$6 library=$7 python=$8
rm -rf "$work"
mkdir -p "$work/classes"
awk '/^```java$/ { code = 1; next } code && /^```$/ { exit } code { print }' "$readme" >"$work/Example.java"
awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$readme" >"$work/shown.txt"
awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$top" >"$work/c.txt"
for block in Example.java shown.txt c.txt; do
  [ -s "$work/$block" ] || { echo "java: no $block block in the READMEs" >&2; exit 1; }
done
diff -u "$example" "$work/Example.java" || { echo "java: the README's example is not $example" >&2; exit 1; }
javac -Xlint:all -Werror -cp "$jar" -d "$work/classes" "$work/Example.java"
java -cp "$jar:$jna:$work/classes" -Dquorvel.library="$library" Example >"$work/printed.txt"
diff -u "$work/shown.txt" "$work/printed.txt" || { echo "java: the example prints other values than the README shows" >&2; exit 1; }
# Java prints a float as the shortest decimal that tells it apart, C as nine digits: compare bits.
"$python" - "$work/shown.txt" "$work/c.txt" <<'PY'
import struct, sys
def bits(path):
    return [struct.pack("<f", float(line)) for line in open(path).read().split()]
shown, c = bits(sys.argv[1]), bits(sys.argv[2])
if shown != c:
    sys.exit("java: the README shows other binary32 values than the C example")
PY
echo "java: the README's example prints the documented values"
