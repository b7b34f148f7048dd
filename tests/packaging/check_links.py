#!/usr/bin/env python3
"""Every relative link in the given Markdown files names a file or folder that exists, relative to
the file that links it. With --paths, so must every `bin/...`, `lib/...`, `include/...`,
`csharp/...` or `share/...` path in backticks (an archive's README describes its own files).
Web links and in-page anchors are not followed.

    check_links.py [--paths] FILE.md...
    check_links.py --root FOLDER      (every Markdown file of a checkout, build folders aside)
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
PATH = re.compile(r"`((?:bin|lib|include|csharp|share)/[^`\s*]+)`")
FENCE = re.compile(r"^(```|~~~)")


def targets(text, paths):
    """(line number, target) of each link outside code blocks, and of each path if asked."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line.lstrip()):
            fenced = not fenced
            continue
        if fenced:
            continue
        for match in LINK.finditer(line):
            yield number, match.group(1)
        if paths:
            for match in PATH.finditer(line):
                yield number, match.group(1)


def markdown_under(root):
    """The checkout's Markdown files: git's list if it is a checkout, else a walk that skips
    build output and installed packages."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.md"], capture_output=True, text=True)
    if listed.returncode == 0:
        names = listed.stdout.splitlines()
    else:
        skip = {".git", "build", "dist", "node_modules"}
        names = []
        for base, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in skip]
            names += [os.path.relpath(os.path.join(base, f), root) for f in files if f.endswith(".md")]
    return [os.path.join(root, n) for n in sorted(names) if os.path.exists(os.path.join(root, n))]


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--root":
        args = markdown_under(args[1])
    paths = "--paths" in args
    files = [a for a in args if a != "--paths"]
    if not files:
        sys.exit(__doc__)
    broken = checked = 0
    for md in files:
        base = os.path.dirname(os.path.abspath(md))
        with open(md, encoding="utf-8") as f:
            text = f.read()
        for number, target in targets(text, paths):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            checked += 1
            path = target.split("#", 1)[0]
            if not os.path.exists(os.path.join(base, path)):
                print(f"{md}:{number}: {target} does not exist")
                broken += 1
    print(f"check_links: {checked} links in {len(files)} files, {broken} broken")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
