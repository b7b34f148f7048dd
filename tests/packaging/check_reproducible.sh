#!/usr/bin/env bash
# The release rebuilds bit for bit: scripts/release runs twice, on two copies of the source in
# folders of different names and lengths, two seconds apart, with other umasks, time zones and
# locales, the second (when this runs as root) as another user and over a stale build folder;
# every file it publishes must be the same bytes. Then: the archives' members are sorted, with the
# commit's time, owner 0 and fixed modes; no path of either build is in any binary; and each DLL
# (the library's and the stream library's) carries SOURCE_DATE_EPOCH as its time stamp and a valid
# checksum.
#   check_reproducible.sh <work>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
python=${QUORVEL_PYTHON:-/usr/bin/python3}

# The commit's time, as the release takes it; the copies have no .git to read it from.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The source as it stands (tracked and new files, not what git ignores), copied twice.
copy() {
  mkdir -p "$1"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$1"
}
first=$work/a/src
second=$work/a-much-longer-folder-name/quorvel-source
copy "$first"
copy "$second"

say() { printf '\n==> %s\n' "$*"; }
# Something an earlier build left behind must not reach the archives.
mkdir -p "$work/second-build/release/win32/bin"
for dll in Quorvel.dll QuorvelStream.dll; do
  echo stale >"$work/second-build/release/win32/bin/$dll"
done
# The two run side by side, the second started two seconds after the first, so that every step
# of the two happens at another time.
say "release, first: $first; second: $second"
(cd "$first" && umask 022 && TZ=UTC LC_ALL=C QUORVEL_BUILD_ROOT=$work/first-build \
  QUORVEL_DIST=$work/first-dist scripts/release >"$work/first.log" 2>&1) &
first_job=$!
sleep 2
# Run as root (as CI does), the second is another user's: nobody's, with a home of its own.
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$work/second-dist" "$work/second-home"
  chown -R 65534:65534 "$second" "$work/second-build" "$work/second-dist" "$work/second-home"
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/second-home")
fi
(cd "$second" && umask 077 && TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 "${as_other[@]}" \
  QUORVEL_BUILD_ROOT="$work/second-build" QUORVEL_DIST="$work/second-dist" \
  scripts/release >"$work/second.log" 2>&1) &
second_job=$!
status=0
wait $first_job || { cat "$work/first.log"; status=1; }
wait $second_job || { cat "$work/second.log"; status=1; }
[ "$status" -eq 0 ] || exit 1

failures=0
list() { (cd "$1" && find . -type f | LC_ALL=C sort); }
if ! diff <(list "$work/first-dist") <(list "$work/second-dist"); then
  echo "reproducible: the two releases published different files"
  failures=$((failures + 1))
fi
count=0
while read -r file; do
  count=$((count + 1))
  if cmp -s "$work/first-dist/$file" "$work/second-dist/$file"; then
    echo "same bytes: $file"
  else
    echo "DIFFERENT: $file"
    failures=$((failures + 1))
  fi
done < <(list "$work/first-dist")
[ "$count" -ge 6 ] || { echo "reproducible: only $count files published"; failures=$((failures + 1)); }

# Sorted members with the commit's time, owner 0 and fixed modes: the same in any other build.
"$python" "$root/tests/packaging/check_archive_members.py" "$SOURCE_DATE_EPOCH" \
  "$work"/first-dist/*.tar.gz "$work"/first-dist/*.zip || failures=$((failures + 1))

# Inside the archives: which file differs, and that no build path is in any of them.
for side in first second; do
  mkdir -p "$work/$side-unpacked"
  for archive in "$work/$side-dist"/*.tar.gz "$work/$side-dist"/*.zip; do
    (cd "$work/$side-unpacked" && cmake -E tar xf "$archive")
  done
  for deb in "$work/$side-dist"/*.deb; do
    [ -e "$deb" ] && dpkg-deb -x "$deb" "$work/$side-unpacked/$(basename "$deb" .deb)"
  done
  for tarball in "$work/$side-dist"/*.tgz; do
    [ -e "$tarball" ] || continue
    mkdir -p "$work/$side-unpacked/$(basename "$tarball" .tgz)"
    (cd "$work/$side-unpacked/$(basename "$tarball" .tgz)" && cmake -E tar xf "$tarball")
  done
done
if ! diff -r --no-dereference "$work/first-unpacked" "$work/second-unpacked" >"$work/unpacked.diff"; then
  cat "$work/unpacked.diff"
  failures=$((failures + 1))
fi
for path in "$first" "$second" "$work/first-build" "$work/second-build"; do
  if grep -rlF "$path" "$work/first-unpacked" "$work/second-unpacked"; then
    echo "reproducible: the files above hold the build path $path"
    failures=$((failures + 1))
  fi
done
for tree in "$work"/first-unpacked/Quorvel-*-win32 "$work"/first-unpacked/Quorvel-*-win64; do
  for dll in Quorvel.dll QuorvelStream.dll; do
    "$python" "$root/tests/artifacts/check_pe.py" "$tree/bin/$dll" --timestamp "$SOURCE_DATE_EPOCH" || failures=$((failures + 1))
  done
done
# The published sums are those of the published files.
(cd "$work/first-unpacked" && cp "$work/first-dist"/* . &&
  sha256sum --quiet -c "$work/first-dist/SHA256SUMS") || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "reproducible: $failures differences"
  exit 1
fi
echo "reproducible: $count published files, byte for byte the same from two folders at two times"
