#!/usr/bin/python3
"""Checks that the committed generated files are what their generators write now.

    up_to_date.py --fresh DIR [--whole REL ...] SCRIPT=REL ...

Runs each generators/SCRIPT with --out into its own folder under DIR, then compares every file
it wrote with the committed REL/<same name>, byte for byte. In a --whole directory every committed
file must come from a generator, so a left-over one is reported too. Exits 1 naming each file that
differs.
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys

import common


def first_difference(fresh, committed):
    """A few lines of unified diff for text, or the first differing byte offset for binary."""
    with open(fresh, "rb") as f:
        new = f.read()
    with open(committed, "rb") as f:
        old = f.read()
    try:
        new_lines = new.decode().splitlines()
        old_lines = old.decode().splitlines()
    except UnicodeDecodeError:
        at = next((i for i, (a, b) in enumerate(zip(new, old)) if a != b), min(len(new), len(old)))
        return "    binary, first difference at byte %d (%d bytes committed, %d generated)" % (
            at, len(old), len(new))
    diff = list(difflib.unified_diff(old_lines, new_lines, "committed", "generated", n=0,
                                     lineterm=""))
    shown = diff[:12]
    if len(diff) > len(shown):
        shown.append("... %d more diff lines" % (len(diff) - len(shown)))
    return "\n".join("    " + line for line in shown)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fresh", required=True, help="scratch directory for the generated copies")
    parser.add_argument("--whole", action="append", default=[],
                        help="a directory (relative to the source tree) of generated files only")
    parser.add_argument("generators", nargs="+", metavar="SCRIPT=REL")
    args = parser.parse_args()

    shutil.rmtree(args.fresh, ignore_errors=True)
    written = {}  # directory -> {file name: (script, generated copy)}
    problems = []
    for entry in args.generators:
        script, _, rel = entry.partition("=")
        if not rel:
            parser.error("%r is not SCRIPT=REL" % entry)
        out = os.path.join(args.fresh, os.path.splitext(script)[0])
        run = subprocess.run([sys.executable, os.path.join(common.ROOT, "generators", script),
                              "--out", out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        if run.returncode != 0:
            sys.stdout.write(run.stdout)
            print("FAILED: generators/%s exited with %d" % (script, run.returncode))
            return 1
        names = sorted(os.listdir(out))
        if not names:
            problems.append("generators/%s wrote nothing" % script)
        files = written.setdefault(rel, {})
        for name in names:
            if name in files:
                problems.append("%s: written by both generators/%s and generators/%s" % (
                    os.path.join(rel, name), files[name][0], script))
            files[name] = (script, os.path.join(out, name))

    checked = 0
    for rel, files in written.items():
        committed_dir = os.path.join(common.ROOT, rel)
        for name, (script, fresh) in sorted(files.items()):
            committed = os.path.join(committed_dir, name)
            path = os.path.join(rel, name)
            checked += 1
            if not os.path.isfile(committed):
                problems.append("%s: generators/%s writes it, but it is not in the source tree" % (
                    path, script))
            elif not same_bytes(fresh, committed):
                problems.append("%s: differs from what generators/%s writes now\n%s" % (
                    path, script, first_difference(fresh, committed)))
        if rel in args.whole and os.path.isdir(committed_dir):
            for name in sorted(set(os.listdir(committed_dir)) - set(files)):
                problems.append("%s: no generator writes it any more" % os.path.join(rel, name))
    for rel in args.whole:
        if rel not in written:
            problems.append("%s: no generator writes into it" % rel)

    if problems:
        for p in problems:
            print("OUT OF DATE: " + p)
        print("Regenerate (cmake --build <build dir> --target regenerate, or the command in each "
              "file's first line) and commit the result, or undo the change that made it differ.")
        return 1
    print("%d generated files in %d directories match their generators" % (checked, len(written)))
    return 0


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


if __name__ == "__main__":
    sys.exit(main())
