#!/usr/bin/env bash
# Runs cargo on the crate, offline, against the built libQuorvel and libQuorvelStream:
#   test       cargo test: the golden vectors through every form and through a stream split at
#              random sizes, the errors, the rounding, the stream's images;
#   lint       cargo clippy on every target and cargo doc, warnings as errors; rustfmt's layout;
#   package    cargo package: the .crate holds exactly what a user builds from, and, unpacked
#              alone, builds and runs its examples, which print what the README shows;
#   pkgconfig  the libraries installed as their packages lay them out, found through quorvel.pc
#              and quorvel-stream.pc alone: the examples build and print what the README shows;
#   matrix     cargo build of tests/matrix, the stream interchange matrix's side, a program that
#              depends on the crate by path as a user's would.
# Usage: run.sh MODE <work dir> <cargo> <folder of libQuorvel.so> <build dir> <cmake>
set -euo pipefail
crate=$(cd "$(dirname "$0")/.." && pwd)
mode=$1 work=$2 cargo=$3 libdir=$4 build=$5 cmake=$6
mkdir -p "$work"
# Nothing of the user's cargo set-up, and no network: the crate has no dependencies.
export CARGO_HOME=$work/../cargo-home CARGO_NET_OFFLINE=true CARGO_TERM_COLOR=never
export CARGO_TARGET_DIR=$work/target
export PATH=$(dirname "$cargo"):$PATH
export QUORVEL_LIB_DIR=$libdir
mkdir -p "$CARGO_HOME"

# The README's output block number $1 (1, the filter's example; 2, the stream's), against what
# that example printed ($2).
check_readme_output() {
  awk -v want="$1" '/^```text$/ { n++; shown = n == want; next } shown && /^```$/ { exit } shown { print }' \
    "$crate/README.md" >"$work/shown.txt"
  [ -s "$work/shown.txt" ] || { echo "rust: README.md has no output block $1" >&2; exit 1; }
  diff -u "$work/shown.txt" "$2" || { echo "rust: an example prints other values than README.md shows" >&2; exit 1; }
}

# Both examples, each against its README block: the one filter call, and the stream.
run_examples() {
  cargo run --offline -j4 --example smooth >"$work/printed.txt"
  check_readme_output 1 "$work/printed.txt"
  cargo run --offline -j4 --example live >"$work/printed.txt"
  check_readme_output 2 "$work/printed.txt"
}

cd "$crate"
case $mode in
  test)
    cargo test --offline -j4 -- --test-threads=4
    ;;
  lint)
    cargo clippy --offline -j4 --all-targets -- -D warnings
    RUSTDOCFLAGS="-D warnings" cargo doc --offline -j4 --no-deps
    cargo fmt --check
    ;;
  package)
    # --allow-dirty: what is checked is the file list, not whether the work tree is committed.
    cargo package --offline --no-verify --allow-dirty
    crate_file=$(ls "$CARGO_TARGET_DIR"/package/quorvel-*.crate)
    tar tzf "$crate_file" | sed 's|^[^/]*/||' | grep -vx '.cargo_vcs_info.json' | sort >"$work/files.txt"
    printf '%s\n' Cargo.lock Cargo.toml Cargo.toml.orig LICENSE README.md build.rs examples/live.rs \
      examples/smooth.rs src/lib.rs src/stream.rs | sort >"$work/expected.txt"
    diff -u "$work/expected.txt" "$work/files.txt" || { echo "rust: the .crate holds other files" >&2; exit 1; }
    rm -rf "$work/unpacked" "$work/unpacked-target"
    mkdir "$work/unpacked"
    tar xzf "$crate_file" -C "$work/unpacked"
    cd "$work"/unpacked/quorvel-*
    # A target of its own, new each time: cargo package gives every file one fixed date, so by
    # dates an older crate's build would pass for this one's.
    CARGO_TARGET_DIR=$work/unpacked-target run_examples
    echo "rust: the packaged crate builds alone and its examples print the README's values"
    ;;
  pkgconfig)
    rm -rf "$work/prefix"
    for component in runtime stream development; do
      "$cmake" --install "$build" --prefix "$work/prefix" --component $component >/dev/null
    done
    unset QUORVEL_LIB_DIR
    export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name quorvel.pc)")
    run_examples
    echo "rust: found through $PKG_CONFIG_PATH/quorvel.pc and quorvel-stream.pc, the examples print the README's values"
    ;;
  matrix)
    cargo build --offline -j4 --manifest-path tests/matrix/Cargo.toml
    [ -x "$CARGO_TARGET_DIR/debug/quorvel-stream-matrix" ] ||
      { echo "rust: cargo built no $CARGO_TARGET_DIR/debug/quorvel-stream-matrix" >&2; exit 1; }
    ;;
  *) echo "usage: run.sh test|lint|package|pkgconfig|matrix ..." >&2; exit 2 ;;
esac
