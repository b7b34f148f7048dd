#!/usr/bin/env bash
# The Python module's tests, against the Linux build's library (built here if it is missing).
# QUORVEL_BUILD_ROOT moves the build; QUORVEL_LIBRARY, if set, names the library to test instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
build=${QUORVEL_BUILD_ROOT:-build}/linux
if [ -z "${QUORVEL_LIBRARY:-}" ]; then
  if [ ! -e "$build/bin/libQuorvel.so" ]; then
    cmake --preset linux -B "$build" >/dev/null
    cmake --build "$build" --target Quorvel
  fi
  QUORVEL_LIBRARY=$(cd "$build/bin" && pwd)/libQuorvel.so
fi
export QUORVEL_LIBRARY
echo "python: testing $QUORVEL_LIBRARY"
"$QUORVEL_PYTHON" -m pytest -q -p no:cacheprovider python/tests

# The README's pictures still draw (into a scratch directory; the committed ones stay as they are).
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$QUORVEL_PYTHON" tools/pictures.py --library "$QUORVEL_LIBRARY" --out "$out"
for picture in prices response; do
  [ -s "$out/$picture.png" ] || { echo "python: tools/pictures.py drew no $picture.png"; exit 1; }
done
