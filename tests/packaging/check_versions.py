#!/usr/bin/env python3
"""Every place that states Quorvel's version says the project() line's version.

    check_versions.py <version> SOURCE...

Each SOURCE is "label|file|path|regex" (the regex's first group, in the file) or
"label|run|regex|program arg..." (in what the program prints). A shorter version (the SONAME's
major) must be the version's start; a longer one (the DLL's four-part FILEVERSION) must continue
with zeros. Separators may be dots or commas.
"""
import re
import subprocess
import sys


def parts(text):
    return [int(p) for p in re.split(r"[.,]\s*", text.strip())]


def agrees(found, want):
    f, w = parts(found), parts(want)
    n = min(len(f), len(w))
    return f[:n] == w[:n] and all(p == 0 for p in f[n:])


def main():
    want, sources = sys.argv[1], sys.argv[2:]
    if not sources:
        sys.exit("check_versions: no sources given")
    failures = 0
    for source in sources:
        label, kind, rest = source.split("|", 2)
        if kind == "file":
            path, regex = rest.split("|", 1)
            try:
                text = open(path, encoding="utf-8").read()
            except OSError as e:
                text, failures = "", failures + 1
                print(f"{label}: {e}")
                continue
        elif kind == "run":
            regex, command = rest.split("|", 1)
            try:
                result = subprocess.run(command.split("|"), capture_output=True, text=True)
            except OSError as e:
                print(f"{label}: {e}")
                failures += 1
                continue
            text = result.stdout + result.stderr
        else:
            sys.exit(f"check_versions: {label}: kind must be file or run, not {kind}")
        match = re.search(regex, text, re.MULTILINE)
        if not match:
            print(f"{label}: no version found (pattern {regex!r})")
            failures += 1
        elif not re.fullmatch(r"\d+([.,]\s*\d+)*", match.group(1)) or not agrees(match.group(1), want):
            print(f"{label}: {match.group(1)}, want {want}")
            failures += 1
        else:
            print(f"{label}: {match.group(1)}")
    print(f"check_versions: {len(sources) - failures} of {len(sources)} agree with {want}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
