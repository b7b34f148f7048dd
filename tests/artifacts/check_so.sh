#!/usr/bin/env bash
# The shared object as the dynamic linker sees it: one defined dynamic symbol, Quorvel, and no
# run-time dependency beyond the C library and libm (none at all is fine).
# Usage: check_so.sh <libQuorvel.so> [readelf]
set -euo pipefail
so=$1
readelf=${2:-readelf}
fail() { echo "check_so: $*" >&2; exit 1; }

[ -f "$so" ] || fail "no such file: $so"
# Read whole before matching: grep -q stops early, and under pipefail readelf's broken pipe would
# count as a failure.
header=$("$readelf" -h "$so")
grep -qE '^\s+Type:\s+DYN ' <<< "$header" || fail "not an ELF shared object"
# Defined symbols: Ndx is a section number or ABS, not UND; the name without any version suffix.
defined=$("$readelf" -W --dyn-syms "$so" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort)
echo "defined dynamic symbols: $(head -n 20 <<< "$defined" | tr '\n' ' ')"
[ "$defined" = "Quorvel" ] || fail "expected exactly one defined dynamic symbol, Quorvel"

type=$("$readelf" -W --dyn-syms "$so" | awk '$8 ~ /^Quorvel(@|$)/ { print $4, $5, $6 }')
[ "$type" = "FUNC GLOBAL DEFAULT" ] || fail "Quorvel is '$type', not a global default-visibility function"

needed=$("$readelf" -W -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
echo "needed: ${needed//$'\n'/ }"
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6) ;;
    *) fail "unexpected run-time dependency: $lib" ;;
  esac
done
echo "check_so: ok"
