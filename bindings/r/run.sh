#!/usr/bin/env bash
# The R package's CTest tests, in a folder of the build tree whose own library R uses (R_LIBS),
# so that nothing is installed into or read from the system's or the user's libraries:
#   check   R CMD check --no-manual on the tarball: its tests are the golden vectors and the
#           argument rules (quorvel/tests); an error or a warning fails, notes are shown
#   readme  R CMD INSTALL of the tarball, as README.md says, then README.md's two R examples (the
#           filter, the live series), which must print what it shows there and what the
#           library's README shows for its C example
#   install R CMD INSTALL of the tarball into <work dir>/library, for the stream interchange
#           matrix's side (tests/stream_matrix.R)
# Usage: run.sh check|readme|install <work dir> <quorvel_x.y.z.tar.gz> <README.md> <the library's README.md>
set -euo pipefail
mode=$1 work=$2 tarball=$3 readme=$4 library_readme=$5
command -v R >/dev/null || { echo "r: R not found (Debian packages r-base-core, r-base-dev)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/library" "$work/repository/src/contrib"
cd "$work"
export R_LIBS=$work/library R_LIBS_USER=$work/library
# An empty local repository: the check looks for dependency cycles there, not on the network.
: >"$work/repository/src/contrib/PACKAGES"
echo "options(repos = c(local = 'file://$work/repository'))" >"$work/profile.R"
export R_PROFILE_USER=$work/profile.R

case $mode in
  check)
    export _R_CHECK_TESTS_NLINES_=0  # a failing test's whole output
    R CMD check --no-manual "$tarball" || true
    log=$work/quorvel.Rcheck/00check.log
    [ -f "$log" ] || { echo "r: R CMD check wrote no $log" >&2; exit 1; }
    status=$(sed -n 's/^Status: //p' "$log")
    echo "r: R CMD check: ${status:-no status}"
    grep -A8 -E '\.\.\. NOTE$' "$log" || true
    [[ $status == OK || $status =~ ^[0-9]+\ NOTEs?$ ]]
    ;;
  readme)
    version=$(basename "$tarball" .tar.gz)
    grep -q "R CMD INSTALL $version.tar.gz" "$readme" ||
      { echo "r: $readme does not install $version.tar.gz" >&2; exit 1; }
    cp "$tarball" .
    R CMD INSTALL "$version.tar.gz"
    awk '/^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' "$library_readme" >c.txt
    [ -s c.txt ] || { echo "r: no output block in $library_readme" >&2; exit 1; }
    # Block 1 is quorvel() on the whole series, block 2 the live series pushed in parts: each
    # prints the C example's values.
    for n in 1 2; do
      awk -v want=$n '/^```r$/ { n++; code = n == want; next } code && /^```$/ { exit } code { print }' \
        "$readme" >example.R
      awk -v want=$n '/^```r$/ { n++; code = n == want } code && /^```text$/ { shown = 1; next } shown && /^```$/ { exit } shown { print }' \
        "$readme" >shown.txt
      for file in example.R shown.txt; do
        [ -s $file ] || { echo "r: no $file from README.md's r block $n and its output" >&2; exit 1; }
      done
      Rscript example.R >printed.txt
      diff -u shown.txt printed.txt || { echo "r: README.md's example $n prints other values than it shows" >&2; exit 1; }
      diff -u c.txt printed.txt || { echo "r: README.md's example $n prints other values than the C example" >&2; exit 1; }
    done
    echo "r: the README's examples print the documented values"
    ;;
  install)
    R CMD INSTALL "$tarball"
    [ -d "$work/library/quorvel" ] || { echo "r: R CMD INSTALL put no quorvel into $work/library" >&2; exit 1; }
    ;;
  *) echo "usage: run.sh check|readme|install ..." >&2; exit 2 ;;
esac
