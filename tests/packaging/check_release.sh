#!/usr/bin/env bash
# The release archives, used as a host would: scripts/release builds them into <work>, and each
# one, unpacked, must have the installed layout of both libraries (on Windows: each DLL's exports
# as its .def lists them, system imports only), must serve a separate consumer of both through
# find_package and through pkg-config, and must refuse a request for the next major version. The
# Windows consumers run under Wine, 32-bit and 64-bit.
# Each holds the Rust crate's sources in rust/, the files cargo package takes; where cargo is
# found (on PATH or in ~/.cargo/bin), a crate of its own that depends on the Linux archive's by
# path builds against the archive's libraries, and its test prints a golden vector's bits.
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
  for document in README.md LICENSE csharp/Quorvel.cs csharp/QuorvelStream.cs pascal/Quorvel.pas pascal/QuorvelStream.pas \
    rust/Cargo.toml rust/build.rs rust/src/lib.rs rust/src/stream.rs rust/README.md rust/LICENSE; do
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

cargo=$(command -v cargo || true)
[ -n "$cargo" ] || [ ! -x "$HOME/.cargo/bin/cargo" ] || cargo=$HOME/.cargo/bin/cargo
if [ -n "$cargo" ]; then
  tree=$work/unpacked/$linux
  crate=$work/rust-consumer
  export CARGO_HOME=$work/cargo-home CARGO_TARGET_DIR=$crate/target CARGO_NET_OFFLINE=true CARGO_TERM_COLOR=never
  mkdir -p "$CARGO_HOME"
  # rust/ is what cargo package takes from the crate, less what cargo writes itself.
  (cd bindings/rust && "$cargo" package --list --offline --allow-dirty 2>/dev/null) |
    grep -vx -e .cargo_vcs_info.json -e Cargo.lock -e Cargo.toml.orig | LC_ALL=C sort >"$work/rust-package.txt"
  (cd "$tree/rust" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/rust-archive.txt"
  diff -u "$work/rust-package.txt" "$work/rust-archive.txt" ||
    { echo "packaging: the archive's rust/ holds other files than cargo package takes"; exit 1; }
  # A golden vector of separate arrays with no NaN, which would match any NaN: the first DAX one.
  record=$(awk '$1 == "dax" && $4 == 0 && $7 !~ /7FC00000/ { print; exit }' tests/support/generated/golden.txt)
  [ -n "$record" ] || { echo "packaging: no DAX golden vector in tests/support/generated/golden.txt"; exit 1; }
  read -r _ period _ _ _ input expected <<<"$record"
  rm -rf "$crate"
  mkdir -p "$crate/src" "$crate/tests"
  printf '[package]\nname = "archive-consumer"\nversion = "0.1.0"\nedition = "2021"\n\n[dependencies]\nquorvel = { path = "%s" }\n\n[workspace]\n' \
    "$tree/rust" >"$crate/Cargo.toml"
  echo "//! Takes the archive's crate by path, as a user would." >"$crate/src/lib.rs"
  cat >"$crate/tests/golden.rs" <<EOF
// One golden vector through the filter and through a stream pushed in two parts: the bits, printed.
fn bits(list: &str) -> Vec<f32> {
    list.split(',').map(|w| f32::from_bits(u32::from_str_radix(w, 16).unwrap())).collect()
}

fn hex(values: &[f32]) -> String {
    values.iter().map(|v| format!("{:08X}", v.to_bits())).collect::<Vec<_>>().join(",")
}

#[test]
fn golden() {
    let input = bits("$input");
    let batch = quorvel::filter(&input, $period).unwrap();
    let mut stream = quorvel::Stream::new($period);
    let mut streamed = stream.push(&input[..input.len() / 3]);
    streamed.extend(stream.push(&input[input.len() / 3..]));
    println!("filter {}", hex(&batch));
    println!("stream {}", hex(&streamed));
}
EOF
  (cd "$crate" && QUORVEL_LIB_DIR=$tree/lib "$cargo" build --offline -j4) >"$work/rust-build.log" 2>&1 ||
    { cat "$work/rust-build.log"; echo "packaging: cargo build of a crate taking the archive's rust/ failed"; exit 1; }
  # The crate's run path is its own programs' only: a user's finds the libraries on LD_LIBRARY_PATH.
  (cd "$crate" && QUORVEL_LIB_DIR=$tree/lib LD_LIBRARY_PATH=$tree/lib "$cargo" test --offline -j4 -- --nocapture) \
    >"$work/rust-test.log" 2>&1 ||
    { cat "$work/rust-test.log"; echo "packaging: cargo test of a crate taking the archive's rust/ failed"; exit 1; }
  for form in filter stream; do
    grep -qx "$form $expected" "$work/rust-test.log" ||
      { cat "$work/rust-test.log"; echo "packaging: the archive's crate: $form does not print the golden bits"; exit 1; }
  done
  echo "packaging: rust/ is what cargo package takes; a crate taking it by path prints the golden bits"
else
  echo "packaging: no cargo on PATH or in $HOME/.cargo/bin: the archives' rust/ was checked for its files, not built"
fi
[ -s "$dist/SHA256SUMS" ] || { echo "packaging: no SHA256SUMS"; exit 1; }
echo "packaging: archives in $dist unpack, install-layout checked, consumers built and run"
