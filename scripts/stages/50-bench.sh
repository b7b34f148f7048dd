#!/usr/bin/env bash
# The benchmark still builds and runs, for Linux and for 32-bit Windows under Wine: one short pass
# through every benchmark, the ratio table and the plot. Nothing here judges a timing; a benchmark
# that fails to load the library, crashes or leaves a result out fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
scripts/bench --quick --plot "$out/bench.png"
[ -s "$out/bench.png" ] || { echo "bench: no plot drawn"; exit 1; }
echo "bench: both builds ran every benchmark"
