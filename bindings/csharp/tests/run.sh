#!/usr/bin/env bash
# Compiles the binding with Mono's mcs and runs, under mono against the built libQuorvel.so and
# libQuorvelStream.so:
#   binding  BindingTest.cs: the golden vectors through every overload and through the stream
#            binding, and the argument checks;
#   readme   the README's C# example as it stands there, which must print what the README's C
#            example shows (values from the independent model).
# Usage: run.sh binding|readme <work dir> <folder of the libraries> <golden.txt> <README.md>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 work=$2 libdir=$3 golden=$4 readme=$5
for tool in mcs mono; do
  command -v $tool >/dev/null || { echo "csharp: $tool not found (Debian packages mono-mcs, mono-runtime)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
# The runtime maps DllImport("Quorvel") to libQuorvel.so on the library search path, and
# DllImport("QuorvelStream") to libQuorvelStream.so.
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
case $mode in
  binding)
    mcs -nologo -warnaserror+ -unsafe -out:"$work/BindingTest.exe" "$here/../Quorvel.cs" "$here/../QuorvelStream.cs" "$here/BindingTest.cs"
    mono --debug "$work/BindingTest.exe" "$golden"
    ;;
  readme)
    # The first csharp block after the C# heading, and the C example's output block.
    awk '/^## Calling it from C\\#/ { section = 1 } section && /^```csharp$/ { code = 1; next }
         code && /^```$/ { exit } code { print }' "$readme" >"$work/Example.cs"
    awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$readme" >"$work/shown.txt"
    [ -s "$work/Example.cs" ] || { echo "csharp: README.md has no csharp block under its C# heading" >&2; exit 1; }
    [ -s "$work/shown.txt" ] || { echo "csharp: README.md has no output block for its C example" >&2; exit 1; }
    mcs -nologo -warnaserror+ -unsafe -out:"$work/Example.exe" "$here/../Quorvel.cs" "$work/Example.cs"
    mono "$work/Example.exe" >"$work/printed.txt"
    diff -u "$work/shown.txt" "$work/printed.txt" || { echo "csharp: the README's C# example prints other values" >&2; exit 1; }
    echo "csharp: the README's example prints the documented values"
    ;;
  *) echo "usage: run.sh binding|readme ..." >&2; exit 2 ;;
esac
