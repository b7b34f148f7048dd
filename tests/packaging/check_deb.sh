#!/usr/bin/env bash
# The Debian packages, as a Debian user gets them: CPack builds libquorvel1, libquorvelstream1,
# libquorvel-dev and quorvel (the command-line host) from a build for /usr, lintian finds no error
# in them, apt-get installs them from the files, the consumer (both libraries) builds through
# find_package and through pkg-config against the system install with no path given and runs, and
# apt-get removes them again, leaving no file behind.
# The packages are removed however the test ends. It needs root (or sudo without a password) and
# refuses to touch a Quorvel package that was installed before it.
#   check_deb.sh <work> <C compiler> <C++ compiler>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 cc=$2 cxx=$3
packages=(libquorvel1 libquorvel-dev quorvel libquorvelstream1)
skip=77

if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif sudo -n true 2>/dev/null; then
  as_root() { sudo -n "$@"; }
else
  echo "deb: needs root or sudo without a password to install packages; skipped"
  exit $skip
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
    echo "deb: $package is already installed here; not touching it" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
say() { printf '\n==> %s\n' "$*"; }

say "packages"
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUORVEL_BUILD_TESTS=OFF \
  -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_PYTHON_PACKAGE=OFF >/dev/null
cmake --build "$work/build" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
debs=("$work"/build/libquorvel1_*.deb "$work"/build/libquorvel-dev_*.deb "$work"/build/quorvel_*.deb
  "$work"/build/libquorvelstream1_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "deb: cpack made no $deb" >&2; exit 1; }
  echo "$(basename "$deb"):"
  dpkg-deb -f "$deb" Package Version Section Depends | sed 's/^/  /'
  dpkg-deb -c "$deb" | awk '{ print "  " $6 ($7 ? " " $7 " " $8 : "") }'
done

# The split Debian's library policy asks for: each runtime package holds one library, its real
# file and SONAME link and nothing of the other's, and a shlibs line for its SONAME.
deb_version=$(dpkg-deb -f "${debs[0]}" Version)
for pair in "${debs[0]}:libQuorvel" "${debs[3]}:libQuorvelStream"; do
  deb=${pair%:*} library=${pair##*:}
  package=$(dpkg-deb -f "$deb" Package)
  files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  grep -qE "/$library\.so\.[0-9]+\.[0-9]+\.[0-9]+\$" <<<"$files" || { echo "deb: $package lacks $library.so.X.Y.Z" >&2; exit 1; }
  grep -qE "/$library\.so\.[0-9]+\$" <<<"$files" || { echo "deb: $package lacks the SONAME link" >&2; exit 1; }
  grep -qE "/$library\.so\$" <<<"$files" && { echo "deb: $package holds the link-time name" >&2; exit 1; }
  [ "$(grep -cE '/lib[A-Za-z]+\.so\.[0-9]+$' <<<"$files")" -eq 1 ] || { echo "deb: $package holds more than one SONAME" >&2; exit 1; }
  dpkg-deb -I "$deb" shlibs | grep -qxF "$library 1 $package (>= $deb_version)" ||
    { echo "deb: $package's shlibs does not map $library.so.1 to $package (>= $deb_version)" >&2; exit 1; }
done
dev_files=$(dpkg-deb -c "${debs[1]}" | awk '{ print $6 }')
for want in '/libQuorvel\.so$' '/include/Quorvel\.h$' '/cmake/Quorvel/QuorvelConfig\.cmake$' '/pkgconfig/quorvel\.pc$' \
  '/libQuorvelStream\.so$' '/include/QuorvelStream\.h$' '/pkgconfig/quorvel-stream\.pc$'; do
  grep -qE "$want" <<<"$dev_files" || { echo "deb: libquorvel-dev lacks $want" >&2; exit 1; }
done
grep -q '\.so\.[0-9.]*$' <<<"$dev_files" && { echo "deb: libquorvel-dev holds the library itself" >&2; exit 1; }
# The link-time names point into both runtime packages, so it needs exactly this build of each.
for package in libquorvel1 libquorvelstream1; do
  dpkg-deb -f "${debs[1]}" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$package (= $deb_version)" ||
    { echo "deb: libquorvel-dev does not depend on exactly $package $deb_version" >&2; exit 1; }
done
cli_files=$(dpkg-deb -c "${debs[2]}" | awk '{ print $6 }')
for want in '^\./usr/bin/quorvel$' '^\./usr/share/man/man1/quorvel\.1\.gz$'; do
  grep -qE "$want" <<<"$cli_files" || { echo "deb: quorvel lacks $want" >&2; exit 1; }
done
grep -q 'libQuorvel' <<<"$cli_files" && { echo "deb: quorvel holds the library" >&2; exit 1; }
dpkg-deb -f "${debs[2]}" Depends | grep -q "libquorvel1 (= " || { echo "deb: quorvel does not depend on its libquorvel1" >&2; exit 1; }
dpkg-deb -f "${debs[2]}" Depends | grep -q "libquorvelstream1 (= " || { echo "deb: quorvel does not depend on its libquorvelstream1" >&2; exit 1; }

say "lintian"
if command -v lintian >/dev/null; then
  # Errors fail; the warnings that stay are explained in docs/hosts.md.
  status=0
  lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || status=$?
  grep -v 'running with root privileges' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || { echo "deb: lintian reports errors" >&2; exit 1; }
else
  echo "deb: lintian not found (Debian package lintian)" >&2
  exit 1
fi

installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    say "removing the packages"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q \
      -o DPkg::Lock::Timeout=300 "${packages[@]}" >"$work/remove.log" 2>&1 || cat "$work/remove.log"
  fi
}
trap cleanup EXIT

say "apt-get install"
installed=1
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# Read whole first: grep -q stops at its match, and ldconfig, still writing a long cache into the
# closed pipe, would end on SIGPIPE and fail the pipeline under pipefail.
cache=$(ldconfig -p)
for soname in libQuorvel.so.1 libQuorvelStream.so.1; do
  grep -q "^[[:space:]]*$soname " <<<"$cache" || { echo "deb: the loader's cache does not list $soname" >&2; exit 1; }
done
version=$(dpkg-query -W -f='${Version}' libquorvel-dev)
upstream=${version%-*}

say "consumer through find_package, with no path given"
cmake -S "$root/tests/packaging/consumer" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

say "consumer through pkg-config, with no run path"
unset PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs quorvel quorvel-stream)
for module in quorvel quorvel-stream; do
  [ "$(pkg-config --modversion $module)" = "$upstream" ] || { echo "deb: pkg-config says $module is $(pkg-config --modversion $module), the package $upstream" >&2; exit 1; }
  # The folders as a user of the system's packages expects them, not climbing out of pkgconfig/.
  for variable in "prefix=/usr" "includedir=/usr/include" "libdir=/usr/lib/$multiarch"; do
    got=$(pkg-config --variable="${variable%%=*}" $module)
    [ "$got" = "${variable#*=}" ] || { echo "deb: $module's ${variable%%=*} is $got, not ${variable#*=}" >&2; exit 1; }
  done
done
# shellcheck disable=SC2086
"$cc" -std=c11 -O2 "-DQUORVEL_EXPECTED_VERSION=\"$upstream\"" "$root/tests/packaging/consumer/consumer.c" \
  $flags -o "$work/pkgconfig-consumer"
"$work/pkgconfig-consumer"

say "the command-line host from the package, on the bundled prices"
# It finds the library where the package put it, as installed programs do, and prints what the
# build's own program prints.
[ "$(command -v quorvel)" = /usr/bin/quorvel ] || { echo "deb: quorvel is not /usr/bin/quorvel on the PATH" >&2; exit 1; }
/usr/bin/quorvel -p 5,20 "$root/data/eu-stock-markets.csv" >"$work/cli-installed.csv"
"$work/build/bin/quorvel" -p 5,20 "$root/data/eu-stock-markets.csv" >"$work/cli-built.csv"
cmp "$work/cli-installed.csv" "$work/cli-built.csv" || { echo "deb: the installed quorvel prints other bytes" >&2; exit 1; }
/usr/bin/quorvel --version | grep -q "$upstream" || { echo "deb: quorvel --version does not say $upstream" >&2; exit 1; }

say "apt-get remove"
installed=0
as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q \
  -o DPkg::Lock::Timeout=300 "${packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; exit 1; }
for path in /usr/lib/"$multiarch"/libQuorvel.so.1 /usr/include/Quorvel.h /usr/lib/"$multiarch"/pkgconfig/quorvel.pc \
  /usr/share/doc/libquorvel1 /usr/lib/"$multiarch"/cmake/Quorvel /usr/bin/quorvel /usr/share/man/man1/quorvel.1.gz \
  /usr/lib/"$multiarch"/libQuorvelStream.so.1 /usr/include/QuorvelStream.h \
  /usr/lib/"$multiarch"/pkgconfig/quorvel-stream.pc /usr/share/doc/libquorvelstream1; do
  [ ! -e "$path" ] || { echo "deb: $path is still there after removal" >&2; exit 1; }
done
echo "deb: the four packages installed, both libraries used through both routes and the host run, and removed"
