#!/usr/bin/env bash
# The DLL as a Windows host sees it: 32-bit PE, one export named Quorvel at ordinal 1, undecorated,
# and imports from KERNEL32.dll and msvcrt.dll only.
# Usage: check_dll.sh <Quorvel.dll> <i686-w64-mingw32-objdump>
set -euo pipefail
dll=$1
objdump=${2:-i686-w64-mingw32-objdump}
fail() { echo "check_dll: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "no such file: $dll"
dump=$("$objdump" -p "$dll")
grep -q 'file format pei-i386$' <<< "$dump" || fail "not a PE i386 image"
grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)$' <<< "$dump" || fail "not PE32"

# The export table: the ordinal base, the address table and the name table.
grep -qE '^Ordinal Base[[:space:]]+1$' <<< "$dump" || fail "ordinal base is not 1"
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<< "$dump" | grep -cE '^\s+\[ *[0-9]+\]' || true)
[ "$addresses" = 1 ] || fail "expected one exported address, found $addresses"
grep -qE '^\s+\[ +0\] \+base\[ +1\] ' <<< "$dump" || fail "the export is not at ordinal 1"
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<< "$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')
echo "exported names: ${names//$'\n'/ }"
[ "$names" = "Quorvel" ] || fail "expected exactly one exported name, Quorvel (undecorated)"

imports=$(sed -n 's/^\s*DLL Name: //p' <<< "$dump" | sort)
echo "imports: ${imports//$'\n'/ }"
[ "$imports" = $'KERNEL32.dll\nmsvcrt.dll' ] || fail "expected imports KERNEL32.dll and msvcrt.dll only"
echo "check_dll: ok"
