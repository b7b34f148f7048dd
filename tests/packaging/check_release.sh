#!/usr/bin/env bash
# The release archives, used as a host would: scripts/release builds them into <work>, and each
# one, unpacked, must have the installed layout of both libraries (on Windows: each DLL's exports
# as its .def lists them, system imports only), must serve a separate consumer of both through
# find_package and through pkg-config, and must refuse a request for the next major version. The
# Windows consumers run under Wine, 32-bit and 64-bit.
#   check_release.sh <work>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
cd "$root"
rm -rf "$work"
mkdir -p "$work"
export QUORVEL_BUILD_ROOT=$work/builds QUORVEL_DIST=$work/dist
scripts/release
dist=$QUORVEL_DIST
builds=$QUORVEL_BUILD_ROOT/release

check() {
  local label=$1 prefix=$2 system=$3 compiler=$4 objdump=$5 toolchain=$6 emulator=$7 step
  for step in layout cmake pkgconfig version; do
    cmake -DSTEP=$step -DPREFIX="$prefix" -DWORK="$work/$label-$step" -DLIBDIR=lib -DSYSTEM="$system" \
      -DGENERATOR=Ninja -DC_COMPILER="$compiler" -DOBJDUMP="$objdump" -DTOOLCHAIN="$toolchain" \
      -DEMULATOR="$emulator" -P tests/packaging/consumer/check.cmake >"$work/$label-$step.log" 2>&1 || {
      cat "$work/$label-$step.log"
      echo "packaging: $label, $step: failed"
      return 1
    }
    echo "packaging: $label, $step: ok"
  done
}

version=$(sed -n 's/^Version: //p' "$builds"/linux/staging/*/lib/pkgconfig/quorvel.pc)
linux=Quorvel-$version-linux-$(uname -m)
mkdir -p "$work/unpacked"
for archive in "$linux.tar.gz" "Quorvel-$version-win32.zip" "Quorvel-$version-win64.zip"; do
  [ -s "$dist/$archive" ] || { echo "packaging: $dist/$archive was not made"; exit 1; }
  (cd "$work/unpacked" && cmake -E tar xf "$dist/$archive")
done

check linux "$work/unpacked/$linux" Linux gcc objdump "" ""
check win32 "$work/unpacked/Quorvel-$version-win32" Windows i686-w64-mingw32-gcc-posix \
  i686-w64-mingw32-objdump "$root/cmake/i686-w64-mingw32.cmake" wine
check win64 "$work/unpacked/Quorvel-$version-win64" Windows x86_64-w64-mingw32-gcc-posix \
  x86_64-w64-mingw32-objdump "$root/cmake/x86_64-w64-mingw32.cmake" "$root/cmake/wine64-run"

# What every archive carries beside the installed tree, and a README that links and names only
# files the archive holds.
for tree in "$work/unpacked/$linux" "$work/unpacked/Quorvel-$version-win32" "$work/unpacked/Quorvel-$version-win64"; do
  for document in README.md LICENSE csharp/Quorvel.cs csharp/QuorvelStream.cs pascal/Quorvel.pas pascal/QuorvelStream.pas; do
    [ -f "$tree/$document" ] || { echo "packaging: $(basename "$tree") has no $document"; exit 1; }
  done
  "${QUORVEL_PYTHON:-/usr/bin/python3}" tests/packaging/check_links.py --paths "$tree/README.md"
done
# The SQLite extension: on Linux loaded into the sqlite3 shell by its short name; on Windows one
# export, its entry point, and system imports only (no Windows sqlite3 here to load it).
extension=$work/unpacked/$linux/sqlite
got=$(cd "$extension" && sqlite3 :memory: '.load ./quorvel' 'SELECT quorvel(1628.75, 20), length(quorvel_blob(1, 20))')
[ "$got" = "1628.75|4" ] || { echo "packaging: the Linux archive's SQLite extension gave '$got'"; exit 1; }
for arch in win32:i686 win64:x86_64; do
  dll=$work/unpacked/Quorvel-$version-${arch%%:*}/sqlite/quorvel.dll
  table=$("${arch#*:}-w64-mingw32-objdump" -p "$dll")
  exports=$(echo "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[ *[0-9]+\] ' | sed 's/.*\] //')
  imports=$(echo "$table" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | LC_ALL=C sort | paste -sd ' ')
  [ "$exports" = sqlite3_quorvel_init ] && [ "$imports" = "kernel32.dll msvcrt.dll" ] || {
    echo "packaging: ${arch%%:*} quorvel.dll exports '$exports', imports '$imports'"
    exit 1
  }
done
echo "packaging: the SQLite extension loads (Linux); the DLLs export their entry point alone"
[ -s "$dist/SHA256SUMS" ] || { echo "packaging: no SHA256SUMS"; exit 1; }
echo "packaging: archives in $dist unpack, install-layout checked, consumers built and run"
