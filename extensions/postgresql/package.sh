#!/usr/bin/env bash
# The extension as a Debian package of its own, postgresql-<major>-quorvel, built with dpkg-deb from
# a PGXS install into a staging root, and checked: lintian finds no error, the files are where the
# server looks for them, and it depends on its server and on the C library dpkg-shlibdeps finds.
#   package.sh <work> <pg_config> [check]
# With "check", and as root, it also installs the package with dpkg, creates the extension in a
# throw-away server (tests/server.py) reading the system's folders, and removes the package again
# however the check ends; it refuses to touch a copy installed before it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1 pg_config=$2 mode=${3:-build}
skip=77

for tool in dpkg-deb dpkg-shlibdeps lintian make; do
  command -v "$tool" >/dev/null || { echo "postgresql.deb: $tool not found; skipped"; exit $skip; }
done
if [ -z "$pg_config" ] || [ ! -x "$(command -v "$pg_config")" ]; then
  echo "postgresql.deb: no pg_config; skipped (apt-get install postgresql-server-dev-15)"
  exit $skip
fi

major=$("$pg_config" --version | sed -E 's/^PostgreSQL ([0-9]+).*/\1/')
package=postgresql-$major-quorvel
version=$(sed -nE 's/^project\(Quorvel VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")-1
arch=$(dpkg --print-architecture)
maintainer="The Quorvel authors <quorvel@packages.invalid>"

rm -rf "$work"
mkdir -p "$work/build" "$work/root/DEBIAN"
make -s -C "$work/build" -f "$here/Makefile" VPATH="$here" PG_CONFIG="$pg_config" QUORVEL_ROOT="$root"
make -s -C "$work/build" -f "$here/Makefile" VPATH="$here" PG_CONFIG="$pg_config" QUORVEL_ROOT="$root" \
  install DESTDIR="$work/root"
so="$work/root$("$pg_config" --pkglibdir)/quorvel.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$so"
chmod 0644 "$so"

doc="$work/root/usr/share/doc/$package"
mkdir -p "$doc"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: Quorvel\n\nFiles: *\nCopyright: 2026 The Quorvel authors\nLicense: Expat\n'
  sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"
} >"$doc/copyright"
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}" -R)
printf '%s (%s) unstable; urgency=medium\n\n  * Quorvel %s for PostgreSQL %s, packaged with dpkg-deb.\n\n -- %s  %s\n' \
  "$package" "$version" "${version%-1}" "$major" "$maintainer" "$date" | gzip -9n >"$doc/changelog.Debian.gz"

# dpkg-shlibdeps wants a source package's control file to run in.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$so" | sed -n 's/^shlibs:Depends=//p')
size=$(du -k -s --exclude=DEBIAN "$work/root" | cut -f1)
cat >"$work/root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: postgresql-$major, $shlibs
Section: database
Priority: optional
Description: bit-exact two-pole low-pass filter for PostgreSQL $major
 Quorvel filters a binary32 series, such as a price series, with a two-pole
 low-pass filter whose cut-off follows from a period. The results are the
 same, bit for bit, on every platform and compiler.
 .
 This package holds the PostgreSQL extension: quorvel(value, period), an
 aggregate that works as a window function, one series per partition, and
 quorvel_filter(array, period). CREATE EXTENSION quorvel; loads it.
EOF
deb="$work/${package}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$work/root" "$deb" >/dev/null
echo "$(basename "$deb"):"
dpkg-deb -f "$deb" Package Version Section Depends | sed 's/^/  /'
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
sed 's/^/  /' <<<"$files"

for want in "$("$pg_config" --pkglibdir)/quorvel.so" "$("$pg_config" --sharedir)/extension/quorvel.control" \
  "$("$pg_config" --sharedir)/extension/quorvel--1.0.0.sql" "/usr/share/doc/$package/copyright"; do
  grep -qx "\.$want" <<<"$files" || { echo "postgresql.deb: the package lacks $want" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q "libc6 (>= " || { echo "postgresql.deb: no libc6 dependency" >&2; exit 1; }

status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "postgresql.deb: lintian reports errors" >&2; exit 1; }
[ "$mode" = check ] || exit 0

# Installed as a user installs it, and created in a server that reads the system's folders.
[ "$(id -u)" -eq 0 ] || { echo "postgresql.deb: installing needs root; the install check skipped"; exit $skip; }
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
  echo "postgresql.deb: $package is already installed here; not touching it" >&2
  exit 1
fi
if [ -e "$("$pg_config" --sharedir)/extension/quorvel.control" ]; then
  echo "postgresql.deb: a quorvel extension is already in the system's folder; not touching it" >&2
  exit 1
fi
cleanup() { dpkg --purge "$package" >>"$work/dpkg.log" 2>&1 || true; }
trap cleanup EXIT
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
PYTHONPATH="$here/tests" /usr/bin/python3 - "$pg_config" "$work/no-stage" <<'EOF'
import sys
import server
with server.Server(sys.argv[1], sys.argv[2]) as db:
    got = db.sql("CREATE EXTENSION quorvel; SELECT quorvel_filter('{1,2,3}'::real[], 0);").strip()
    if got != "{1,2,NaN}":
        sys.exit(f"postgresql.deb: the installed extension gave {got}, not {{1,2,NaN}}")
    print("postgresql.deb: created from the installed package:", got)
EOF
cleanup
trap - EXIT
for f in $files; do
  case $f in */) continue ;; esac
  [ ! -e "${f#.}" ] || { echo "postgresql.deb: ${f#.} is left after the purge" >&2; exit 1; }
done
echo "postgresql.deb: installed, created and purged, nothing left"
