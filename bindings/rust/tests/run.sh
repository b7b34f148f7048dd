#!/usr/bin/env bash
# Runs cargo on the crate, offline, against the built libQuorvel:
#   test       cargo test: the golden vectors through every form, the errors, the rounding;
#   lint       cargo clippy on every target and cargo doc, warnings as errors; rustfmt's layout;
#   package    cargo package: the .crate holds exactly what a user builds from, and, unpacked
#              alone, builds and runs its example, which prints what the README shows;
#   pkgconfig  the library installed as its packages lay it out, found through quorvel.pc
#              alone: the example builds and prints what the README shows.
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

# The README's output block, against what the example printed ($1).
check_readme_output() {
  awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$crate/README.md" >"$work/shown.txt"
  [ -s "$work/shown.txt" ] || { echo "rust: README.md has no output block" >&2; exit 1; }
  diff -u "$work/shown.txt" "$1" || { echo "rust: the example prints other values than README.md shows" >&2; exit 1; }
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
    printf '%s\n' Cargo.lock Cargo.toml Cargo.toml.orig LICENSE README.md build.rs examples/smooth.rs \
      src/lib.rs | sort >"$work/expected.txt"
    diff -u "$work/expected.txt" "$work/files.txt" || { echo "rust: the .crate holds other files" >&2; exit 1; }
    rm -rf "$work/unpacked"
    mkdir "$work/unpacked"
    tar xzf "$crate_file" -C "$work/unpacked"
    cd "$work"/unpacked/quorvel-*
    cargo run --offline -j4 --example smooth >"$work/printed.txt"
    check_readme_output "$work/printed.txt"
    echo "rust: the packaged crate builds alone and its example prints the README's values"
    ;;
  pkgconfig)
    rm -rf "$work/prefix"
    for component in runtime development; do
      "$cmake" --install "$build" --prefix "$work/prefix" --component $component >/dev/null
    done
    unset QUORVEL_LIB_DIR
    export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name quorvel.pc)")
    cargo run --offline -j4 --example smooth >"$work/printed.txt"
    check_readme_output "$work/printed.txt"
    echo "rust: found through $PKG_CONFIG_PATH/quorvel.pc, the example prints the README's values"
    ;;
  *) echo "usage: run.sh test|lint|package|pkgconfig ..." >&2; exit 2 ;;
esac
