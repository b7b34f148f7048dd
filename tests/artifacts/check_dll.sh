#!/usr/bin/env bash
# The DLL as a Windows host sees it: a PE image of the objdump's machine (PE32 for i386, PE32+ for
# x86-64), its exports exactly the names of its .def file at the ordinals the .def gives them,
# undecorated, and imports from KERNEL32.dll and msvcrt.dll only. Given the core library as well,
# no writable data beyond the core's (the C runtime's own, linked into both), so that a library
# that keeps nothing between calls cannot start keeping something.
# Usage: check_dll.sh <library.dll> <library.def> [objdump] [Quorvel.dll to compare with]
set -euo pipefail
dll=$1
def=$2
objdump=${3:-i686-w64-mingw32-objdump}
core=${4:-}
fail() { echo "check_dll: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "no such file: $dll"
[ -f "$def" ] || fail "no such export definition: $def"
dump=$("$objdump" -p "$dll")
if grep -q 'file format pei-i386$' <<< "$dump"; then
  grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)$' <<< "$dump" || fail "an i386 image, not PE32"
elif grep -q 'file format pei-x86-64$' <<< "$dump"; then
  grep -qE '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)$' <<< "$dump" || fail "an x86-64 image, not PE32+"
else
  fail "not a PE image for i386 or x86-64"
fi

# "name @ordinal" lines of the .def's EXPORTS, as "ordinal name", in ordinal order.
wanted=$(sed -n '/^EXPORTS/,$p' "$def" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*@\([0-9][0-9]*\).*/\2 \1/p' | sort -n)
[ -n "$wanted" ] || fail "$def lists no export with an ordinal"
first=$(head -n 1 <<< "$wanted" | cut -d' ' -f1)
count=$(wc -l <<< "$wanted")
last=$(tail -n 1 <<< "$wanted" | cut -d' ' -f1)
[ "$first" = 1 ] && [ "$last" = "$count" ] || fail "$def's ordinals are not 1 to $count"

# The export table: the ordinal base, the address table and the name table, whose entries
# objdump numbers by ordinal minus the base.
grep -qE '^Ordinal Base[[:space:]]+1$' <<< "$dump" || fail "ordinal base is not 1"
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<< "$dump" | grep -cE '^\s+\[ *[0-9]+\]' || true)
[ "$addresses" = "$count" ] || fail "expected $count exported addresses, found $addresses"
exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<< "$dump" |
  sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | awk '{ print $1 + 1, $2 }' | sort -n)
echo "exported names: $(cut -d' ' -f2 <<< "$exported" | head -n 20 | tr '\n' ' ')"
if [ "$exported" != "$wanted" ]; then
  fail "the exports (ordinal, name) are not those of $def (undecorated):"$'\n'"$(diff <(echo "$wanted") <(echo "$exported") || true)"
fi

imports=$(sed -n 's/^\s*DLL Name: //p' <<< "$dump" | sort)
echo "imports: ${imports//$'\n'/ }"
[ "$imports" = $'KERNEL32.dll\nmsvcrt.dll' ] || fail "expected imports KERNEL32.dll and msvcrt.dll only"

# Writable sections, name and size, but for the import table, which grows with the imports, and
# the resources (the version strings), which the linker marks writable though nothing writes them.
writable() {
  "$objdump" -h "$1" | awk '/^ *[0-9]+ \./ { name = $2; size = $3; next }
    name != "" { if ($0 !~ /READONLY/ && $0 ~ /ALLOC/ && name !~ /^\.(idata|rsrc)$/) print name, size; name = "" }' | sort
}
sections=$(writable "$dll")
echo "writable sections: ${sections//$'\n'/, }"
if [ -n "$core" ]; then
  [ -f "$core" ] || fail "no such file: $core"
  reference=$(writable "$core")
  if [ "$sections" != "$reference" ]; then
    fail "writable data beyond the core's ($core):"$'\n'"$(diff <(echo "$reference") <(echo "$sections") || true)"
  fi
fi
echo "check_dll: ok"
