#!/usr/bin/env bash
# The library's own code runs no x87 instruction, so the x87 control word of a host (precision,
# unmasked exceptions) can neither change a bit nor trap. The C runtime's start-up code linked
# into a DLL is not the library's and is left out.
# Usage: check_no_x87.sh <library> <objdump> [an export that must be among them, Quorvel if none]
set -euo pipefail
lib=$1
objdump=${2:-objdump}
entry=${3:-Quorvel}
fail() { echo "check_no_x87: $*" >&2; exit 1; }

[ -f "$lib" ] || fail "no such file: $lib"
# Functions of the library's own: the exports and everything in its namespaces.
own=$("$objdump" -d --no-show-raw-insn "$lib" | awk '
  /^[0-9a-f]+ <.*>:$/ { on = ($2 ~ /Quorvel|quorvel|_GLOBAL__N/); if (on) print "function " $2; next }
  on && NF >= 2 { print }')
grep -qE "^function <_?$entry>:\$" <<< "$own" || fail "the function $entry was not found in $lib"
echo "$(grep -c '^function' <<< "$own") functions checked"
x87=$(grep -E '^\s*[0-9a-f]+:\s+f[a-z0-9]+\b' <<< "$own" || true)
[ -z "$x87" ] || fail "x87 instructions in the library's code:"$'\n'"$x87"
echo "check_no_x87: ok"
