#!/usr/bin/env bash
# The shared object's hardening as Debian's hardening-check sees it: a stack protector, full RELRO
# with immediate binding and, on x86, control-flow protection (IBT and shadow-stack marking).
# Fortified functions do not apply: the library calls no libc function that has a checked form.
# With --program, a host program instead: a position-independent executable with a stack protector
# and full RELRO. Its libc calls are compiled fortified, but they go through buffers whose size the
# compiler cannot see (C++ containers), so hardening-check finds no call in checked form; and the C
# library's start files carry no IBT/SHSTK marking, so no program linked with them is marked.
# With --unsized, a library whose libc calls that have a checked form (the stream library's memset
# of a bank, memory the caller owns) take sizes no compiler can know: there is nothing to fortify.
# Usage: check_hardening.sh [--program | --unsized] <libQuorvel.so | program> [hardening-check]
set -euo pipefail
skip=()
if [ "${1:-}" = --program ]; then
  skip+=(--nofortify --nocfprotection)
  shift
elif [ "${1:-}" = --unsized ]; then
  skip+=(--nofortify)
  shift
fi
so=$1
tool=${2:-hardening-check}
command -v "$tool" >/dev/null || { echo "check_hardening: $tool not found (Debian package devscripts)" >&2; exit 1; }
[ -f "$so" ] || { echo "check_hardening: no such file: $so" >&2; exit 1; }
case $(uname -m) in
  x86_64 | i?86) ;;
  *) skip+=(--nocfprotection) ;;
esac
"$tool" "${skip[@]}" "$so"
