# Shared by the scripts: what the project needs on a fresh Debian machine, and how to build it.
# shellcheck shell=bash

# Debian packages the builds and checks use; each is installed only when it is missing.
QUORVEL_PACKAGES=(
  cmake ninja-build g++ clang clang-tidy clang-format libclang-rt-14-dev
  libgtest-dev googletest libmpfr-dev valgrind
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  python3 python3-numpy python3-mpmath python3-pytest python3-matplotlib
  python3-build python3-setuptools python3-wheel python3-venv python3-pandas python3-scipy
  python3-dask python3-distributed python3-mypy
  pkgconf
  wasi-libc libc++-14-dev-wasm32 libclang-rt-14-dev-wasm32 lld nodejs chromium firefox-esr
  devscripts lintian mono-mcs mono-runtime r-base-core r-base-dev
  openjdk-17-jdk-headless libjna-java fpc fpc-source-3.2.2
  postgresql-15 postgresql-server-dev-15 sqlite3 libsqlite3-dev
  wine wine64 wine32:i386
)

export WINEDEBUG=-all
export WINEPREFIX=${QUORVEL_WINEPREFIX:-$HOME/.cache/quorvel/wine32}
export QUORVEL_WINEPREFIX64=${QUORVEL_WINEPREFIX64:-$HOME/.cache/quorvel/wine64}
# Debian's own interpreter, whose numpy and mpmath come from apt.
export QUORVEL_PYTHON=/usr/bin/python3

say() { printf '\n==> %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() pkg
  for pkg in "${QUORVEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # Debian's nodejs comes without npm; a nodejs from elsewhere may bring its own.
  command -v npm >/dev/null || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing missing packages: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture for 32-bit Wine"
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# A Wine prefix made once; the first start of Wine takes a while.
ensure_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the 32-bit Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    WINEARCH=win32 wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # 64-bit programs need a prefix of their own; cmake/wine64-run runs them there.
  if [ ! -f "$QUORVEL_WINEPREFIX64/system.reg" ]; then
    say "creating the 64-bit Wine prefix $QUORVEL_WINEPREFIX64"
    mkdir -p "$QUORVEL_WINEPREFIX64"
    WINEPREFIX=$QUORVEL_WINEPREFIX64 WINEARCH=win64 wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$QUORVEL_WINEPREFIX64 wineserver -w
  fi
}

# Configures the linux preset into a build folder of its own with the tests and the benchmark off,
# and builds one target, quietly: the build's log is shown only if it fails (then the script ends).
#   quiet_build <build folder> <target> [cmake option]...
quiet_build() {
  local build=$1 target=$2 log source
  shift 2
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  log=$(mktemp)
  # The preset's test options mean nothing with the tests off: --no-warn-unused-cli keeps that quiet.
  if ! { cmake -S "$source" --preset linux -B "$build" --no-warn-unused-cli -DQUORVEL_BUILD_TESTS=OFF \
           -DQUORVEL_BUILD_BENCH=OFF "$@" &&
         cmake --build "$build" --target "$target"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}
