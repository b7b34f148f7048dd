#!/usr/bin/env bash
# One of the README's examples: its java block number <n> is the example file as it stands;
# compiled against the jar and run against the built libraries, it prints the README's text block
# number <n>, whose values are, as binary32, those the top-level README's C example shows (values
# from the independent model). Block 1 is the one filter call, block 2 the live series.
# Usage: readme.sh <README.md> <n> <example.java> <top-level README.md> <work dir> <jar> <jna.jar>
#        <library> <stream library> <python>
set -euo pipefail
readme=$1 n=$2 example=$3 top=$4 work=$5 jar=$6 jna=$7 library=$8 stream=$9 python=${10}
class=$(basename "$example" .java)
rm -rf "$work"
mkdir -p "$work/classes"
block() {  # block <fence> <n> <file>: the text of the n-th block so fenced
  awk -v fence="$1" -v want="$2" '$0 == fence { n++; shown = n == want; next } shown && /^```$/ { exit } shown { print }' "$3"
}
block '```java' "$n" "$readme" >"$work/$class.java"
block '```text' "$n" "$readme" >"$work/shown.txt"
block '```text' 1 "$top" >"$work/c.txt"
for file in "$class.java" shown.txt c.txt; do
  [ -s "$work/$file" ] || { echo "java: no block for $file in the READMEs" >&2; exit 1; }
done
diff -u "$example" "$work/$class.java" || { echo "java: the README's example $n is not $example" >&2; exit 1; }
javac -Xlint:all -Werror -cp "$jar" -d "$work/classes" "$work/$class.java"
java -cp "$jar:$jna:$work/classes" -Dquorvel.library="$library" -Dquorvel.stream.library="$stream" \
  "$class" >"$work/printed.txt"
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
echo "java: the README's example $n prints the documented values"
