#!/usr/bin/env bash
# The C# side of the stream interchange matrix (docs/stream-interchange.md): MatrixSide.cs and the
# stream binding compiled with Mono's mcs into a folder of this run's own (pair tests run at
# once), then run under mono against the built libQuorvelStream.so.
# Usage: matrix.sh <folder of the libraries> save <work> <name> | load <work> <name> <saver>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
libdir=$1
shift
for tool in mcs mono; do
  command -v $tool >/dev/null || { echo "csharp: $tool not found (Debian packages mono-mcs, mono-runtime)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mcs -nologo -warnaserror+ -unsafe -out:"$out/MatrixSide.exe" "$here/../QuorvelStream.cs" "$here/MatrixSide.cs"
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
mono --debug "$out/MatrixSide.exe" "$@"
