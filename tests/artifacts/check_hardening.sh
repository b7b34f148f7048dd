#!/usr/bin/env bash
# The shared object's hardening as Debian's hardening-check sees it: a stack protector, full RELRO
# with immediate binding and, on x86, control-flow protection (IBT and shadow-stack marking).
# Fortified functions do not apply: the library calls no libc function that has a checked form.
# Usage: check_hardening.sh <libQuorvel.so> [hardening-check]
set -euo pipefail
so=$1
tool=${2:-hardening-check}
command -v "$tool" >/dev/null || { echo "check_hardening: $tool not found (Debian package devscripts)" >&2; exit 1; }
[ -f "$so" ] || { echo "check_hardening: no such file: $so" >&2; exit 1; }
skip=()
case $(uname -m) in
  x86_64 | i?86) ;;
  *) skip+=(--nocfprotection) ;;
esac
"$tool" "${skip[@]}" "$so"
