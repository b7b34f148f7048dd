#!/usr/bin/env bash
# The README's first steps, as a new user takes them and as they are written there, in a fresh
# folder that links the repository's files but holds none of its builds: the quick start's
# scripts/demo with no terminal and no input (as in a script or CI), then the Python section's
# commands and example, then the C# section's commands with its example saved as Example.cs.
#   first_steps.sh <source> <work>
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
for entry in "$source"/* "$source"/.[!.]*; do
  case $(basename "$entry") in build | dist | .git | .venv) continue ;; esac
  ln -s "$entry" "$work/$(basename "$entry")"
done
cd "$work"
fail() { echo "first steps: $*" >&2; exit 1; }

# The code blocks of one kind in one section of the README, one after another.
blocks() {
  awk -v heading="$1" -v kind="$2" '
    index($0, heading) == 1 { section = 1; next }
    section && /^## / { exit }
    section && $0 == "```" kind { code = 1; next }
    code && /^```$/ { code = 0; next }
    code { print }' README.md
}
# The README's first block of a kind: the quick start's output has no language, the C example's
# is text.
shown() {
  awk -v want="$1" '
    /^```/ && !open { open = 1; if (substr($0, 4) == want) out = 1; next }
    /^```/ && open { open = 0; if (out) exit; next }
    out { print }' README.md
}

echo "== the quick start: scripts/demo | head, no terminal and nothing piped in"
scripts/demo </dev/null 2>demo.err | head -n 5 >demo.out || true
diff -u <(shown "") demo.out || fail "scripts/demo did not print the sample the README shows"
grep -v -e '^==> ' -e '^$' demo.err && fail "scripts/demo printed more than its progress lines"

echo "== the Python section"
blocks "## Calling it from Python" sh >python.sh
blocks "## Calling it from Python" python >example.py
[ -s python.sh ] && [ -s example.py ] || fail "the README's Python section lost its commands or example"
bash -euo pipefail python.sh >python.log 2>&1 || { cat python.log; fail "the Python section's commands failed"; }
.venv/bin/python example.py >python.out || fail "the Python example failed under .venv/bin/python"
grep -q "^$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) " python.out ||
  fail "the Python example printed no version: $(cat python.out)"

echo "== the C# section"
blocks "## Calling it from C\\#" csharp >Example.cs
blocks "## Calling it from C\\#" sh >csharp.sh
[ -s Example.cs ] && [ -s csharp.sh ] || fail "the README's C# section lost its example or its commands"
bash -euo pipefail csharp.sh >csharp.out 2>csharp.err || { cat csharp.err; fail "the C# section's commands failed"; }
diff -u <(shown text) csharp.out || fail "the C# example does not print what the C example shows"
echo "first steps: as the README says"
