#!/usr/bin/python3
"""Extracts the C and C++ snippets of the docs, so that the tests can compile and run them.

    /usr/bin/python3 tests/docs/snippets.py OUT_DIR DOC.md...

Every ```c and ```cpp block becomes a source file in OUT_DIR, named after the document and the
heading it stands under. A ```text block that follows it, with only prose between, is its shown
output: the snippet must define main, and running it must print exactly that. An HTML comment on
the line before a block says more about it:

    <!-- snippet: windows -->                   compiled only where the target is Windows
    <!-- snippet: main=FILE output=NAME -->     linked with tests/docs/FILE, which calls it, and
                                                run; NAME (a snippet's name) has its shown output

Pseudo-code and formulas go in a plain ``` block, which is not compiled.

OUT_DIR/snippets.cmake lists them for tests/docs/CMakeLists.txt, one call each:
quorvel_doc_snippet(NAME SOURCE LANGUAGE WINDOWS_ONLY MAIN_FILE EXPECTED_FILE).
"""

import os
import re
import sys

FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
MARK = re.compile(r"^\s*<!--\s*snippet:(.*?)-->\s*$")
HEADING = re.compile(r"^#+\s+(.*)$")
LANGUAGES = {"c": ("C", ".c"), "cpp": ("CXX", ".cpp"), "c++": ("CXX", ".cpp")}


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_")


def blocks(path):
    """Each fenced block: (language, first line number, text, heading, marker options, prose
    since the block before)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    heading, prose, i = "", [], 0
    while i < len(lines):
        line = lines[i]
        m = FENCE.match(line)
        if not m:
            h = HEADING.match(line)
            if h:
                heading, prose = h.group(1), []
            else:
                prose.append(line)
            i += 1
            continue
        indent, language = m.group(1), m.group(2)
        mark = MARK.match(lines[i - 1]) if i > 0 else None
        options = dict(o.split("=", 1) if "=" in o else (o, "")
                       for o in (mark.group(1).split() if mark else []))
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: a code block that never ends" % (path, start))
        i += 1
        yield language, start, "\n".join(body) + "\n", heading, options, prose
        prose = []


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out, docs = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    snippets = []  # dicts in document order
    seen = {}  # how many snippets stand under each heading so far
    for doc in docs:
        base = slug(os.path.splitext(os.path.basename(doc))[0])
        previous = None
        for language, line, text, heading, options, prose in blocks(doc):
            if previous is not None and language == "text" and not any(
                    p.strip().startswith("<!--") for p in prose):
                previous["expected"] = text
            previous = None
            if language not in LANGUAGES:
                continue
            unknown = set(options) - {"windows", "main", "output"}
            if unknown:
                raise SystemExit("%s:%d: unknown snippet option %s" % (doc, line, ", ".join(unknown)))
            name = base + "." + (slug(heading) or "top")
            seen[name] = seen.get(name, 0) + 1
            if seen[name] > 1:
                name += "_%d" % seen[name]
            snippet = dict(name=name, doc=doc, line=line, text=text, language=language,
                           options=options, expected=None)
            snippets.append(snippet)
            previous = snippet
    by_name = {s["name"]: s for s in snippets}
    calls = []
    for s in snippets:
        where = "%s:%d" % (s["doc"], s["line"])
        lang, ext = LANGUAGES[s["language"]]
        source = os.path.join(out, s["name"] + ext)
        with open(source, "w") as f:
            f.write(s["text"])
        expected = s["expected"]
        if "output" in s["options"]:
            other = by_name.get(s["options"]["output"])
            if other is None or other["expected"] is None:
                raise SystemExit("%s: no snippet %s with a shown output" % (where, s["options"]["output"]))
            expected = other["expected"]
        has_main = re.search(r"\bint\s+main\s*\(", s["text"]) is not None
        if s["expected"] is not None and not has_main:
            raise SystemExit("%s: a shown output, but no main to print it" % where)
        if "main" in s["options"] and has_main:
            raise SystemExit("%s: its own main and main=%s" % (where, s["options"]["main"]))
        expected_file = ""
        if expected is not None:
            expected_file = os.path.join(out, s["name"] + ".expected")
            with open(expected_file, "w") as f:
                f.write(expected)
        calls.append('quorvel_doc_snippet("%s" "%s" %s %s "%s" "%s")  # %s' % (
            s["name"], source, lang, "ON" if "windows" in s["options"] else "OFF",
            s["options"].get("main", ""), expected_file, where))
    with open(os.path.join(out, "snippets.cmake.new"), "w") as f:
        f.write("# Written by tests/docs/snippets.py from the docs; do not edit.\n")
        f.write("\n".join(calls) + "\n")
    os.replace(os.path.join(out, "snippets.cmake.new"), os.path.join(out, "snippets.cmake"))


if __name__ == "__main__":
    main()
