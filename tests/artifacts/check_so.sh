#!/usr/bin/env bash
# The shared object as the dynamic linker sees it: its defined dynamic symbols exactly the global
# names of its version script, each a global default-visibility function; no run-time dependency
# beyond the C library and libm (none at all is fine); no thread-local storage. Given the core
# library as well, no writable data beyond the core's (what the C runtime's start files put in
# both), so that a library that keeps nothing between calls cannot start keeping something.
# Usage: check_so.sh <lib.so> <version script .map> [readelf] [libQuorvel.so to compare with]
set -euo pipefail
so=$1
map=$2
readelf=${3:-readelf}
core=${4:-}
fail() { echo "check_so: $*" >&2; exit 1; }

[ -f "$so" ] || fail "no such file: $so"
[ -f "$map" ] || fail "no such version script: $map"
# The names between "global:" and "local:", one a line, sorted.
wanted=$(sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort)
[ -n "$wanted" ] || fail "$map names no global symbol"

# Read whole before matching: grep -q stops early, and under pipefail readelf's broken pipe would
# count as a failure.
header=$("$readelf" -h "$so")
grep -qE '^\s+Type:\s+DYN ' <<< "$header" || fail "not an ELF shared object"
# Defined symbols: Ndx is a section number or ABS, not UND; the name without any version suffix.
symbols=$("$readelf" -W --dyn-syms "$so")
defined=$(awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' <<< "$symbols" | sort)
echo "defined dynamic symbols: $(head -n 20 <<< "$defined" | tr '\n' ' ')"
if [ "$defined" != "$wanted" ]; then
  fail "the defined dynamic symbols are not those $map names:"$'\n'"$(diff <(echo "$wanted") <(echo "$defined") || true)"
fi

for name in $wanted; do
  type=$(awk -v name="$name" '$1 ~ /^[0-9]+:$/ && $7 != "UND" { s = $8; sub(/@.*/, "", s); if (s == name) print $4, $5, $6 }' <<< "$symbols")
  [ "$type" = "FUNC GLOBAL DEFAULT" ] || fail "$name is '$type', not a global default-visibility function"
done

needed=$("$readelf" -W -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
echo "needed: ${needed//$'\n'/ }"
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6) ;;
    *) fail "unexpected run-time dependency: $lib" ;;
  esac
done

# Thread-local storage would be state the library keeps between calls, and a cost at every
# thread's start: neither a TLS segment nor a TLS section.
segments=$("$readelf" -W -l "$so")
! grep -qE '^\s+TLS\s' <<< "$segments" || fail "a TLS segment"

# Writable allocated sections, name and size, but for those the linker sizes by the imports and
# the dynamic tags (.got, .got.plt, .dynamic).
writable() {
  "$readelf" -W -S "$1" | sed 's/^ *\[ *[0-9]*\] *//' |
    awk '$1 ~ /^\./ && $7 ~ /W/ && $7 ~ /A/ && $1 !~ /^\.(got|got\.plt|dynamic)$/ { print $1, $7, $5 }' |
    sort
}
sections=$(writable "$so")
echo "writable sections: ${sections//$'\n'/, }"
! grep -qE '^\S+ \S*T' <<< "$sections" || fail "a TLS section:"$'\n'"$sections"
if [ -n "$core" ]; then
  [ -f "$core" ] || fail "no such file: $core"
  reference=$(writable "$core")
  if [ "$sections" != "$reference" ]; then
    fail "writable data beyond the core's ($core):"$'\n'"$(diff <(echo "$reference") <(echo "$sections") || true)"
  fi
fi
echo "check_so: ok"
