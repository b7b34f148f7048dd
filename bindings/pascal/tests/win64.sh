#!/usr/bin/env bash
# The unit's Windows branch, compiled: Debian's fpc has no i386 compiler (no -Twin32) and no
# Windows units, but its x86-64 compiler targets Win64 with its internal assembler and linker, so
# the Win64 RTL is compiled here from Debian's fpc-source, then the test programs and the examples
# in both modes. Each executable must import its library's functions by name: Quorvel from
# Quorvel.dll, or quorvel_stream_push from QuorvelStream.dll.
# Usage: win64.sh <work dir> <Quorvel.pas folder> <ppcx64> <fpc source folder> <x86_64 objdump>
set -euo pipefail
work=$1 unit=$2 ppcx64=$3 fpcsrc=$4 objdump=$5
rtl=$fpcsrc/rtl
[ -f "$rtl/win64/buildrtl.pp" ] || { echo "pascal: no $rtl/win64/buildrtl.pp (apt-get install fpc-source-3.2.2)" >&2; exit 1; }
command -v "$objdump" >/dev/null || { echo "pascal: no $objdump (apt-get install binutils-mingw-w64-x86-64)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/rtl"
# The RTL's own build steps (rtl/win64/Makefile.fpc): system, objpas, then every unit through buildrtl.
# In a subshell: from the RTL's folder the programs' compiles would find its sources and remake it.
(
  cd "$rtl/win64"
  rtlopts=(-Twin64 -Px86_64 -n -FE"$work/rtl" -Fu"$work/rtl" -Fi../inc -Fi../x86_64 -Fi../win -Fi../objpas)
  "$ppcx64" "${rtlopts[@]}" -Us -Sg system.pp
  "$ppcx64" "${rtlopts[@]}" -I../objpas ../objpas/objpas.pp
  "$ppcx64" "${rtlopts[@]}" -Fi../objpas/sysutils -Fi../objpas/classes -Fu../x86_64 -I../win -I../objpas \
    -I../win/wininc -Fu../win/wininc -Fu../win -I../inc -Fu../inc -Fu../objpas buildrtl
) >"$work/rtl.log" 2>&1 || { cat "$work/rtl.log" >&2; echo "pascal: the Win64 RTL does not compile" >&2; exit 1; }
for mode in delphi objfpc; do
  for program in tests/BindingTest tests/StreamTest examples/Example examples/LiveExample; do
    name=$(basename "$program")
    case $name in
      BindingTest | Example) dll=Quorvel.dll symbol=Quorvel ;;
      *) dll=QuorvelStream.dll symbol=quorvel_stream_push ;;
    esac
    mkdir -p "$work/$mode/units-$name"
    "$ppcx64" -Twin64 -M"$mode" -n -vewn -Sew -Fu"$work/rtl" -Fu"$unit" -Fu"$unit/tests" -FU"$work/$mode/units-$name" \
      -o"$work/$mode/$name.exe" "$unit/$program.pas"
    "$objdump" -p "$work/$mode/$name.exe" >"$work/$mode/$name.imports"
    awk -v want="$dll" -v symbol="$symbol" '/DLL Name: / { dll = $3 } dll == want && $NF == symbol { found = 1 } END { exit !found }' \
      "$work/$mode/$name.imports" || { echo "pascal: $mode/$name.exe does not import $symbol from $dll" >&2; exit 1; }
  done
done
echo "pascal: the Windows branch compiles for Win64 in both modes, and imports from Quorvel.dll and QuorvelStream.dll"
