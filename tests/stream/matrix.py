#!/usr/bin/env python3
"""The interchange matrix's driver: each side (a build of the stream library, or a binding) saves
stream states to image files, and every side loads every other's; each continuation must be the
Linux batch Quorvel() bits over the whole series. docs/stream-interchange.md gives the files.

    matrix.py cases <work> -- <command ...>                   the cases, from the Linux build
    matrix.py save <work> <name> [<needs> ...] -- <command ...>          one side saves
    matrix.py load <work> <name> <saver> [<needs> ...] -- <command ...>  one side loads

A side's command is run inside <work> with "save . <name>" or "load . <name> <saver>" after it;
<needs> are programs it runs that must be on PATH (Wine, say, behind a wrapper script). A side that
is not there (a program not built, a runner not installed), a side that exits 77 itself (having
said what it lacks), or a saver whose images are missing, is a skip (exit 77) that says which and
why, never a pass.
"""
import shutil
import subprocess
import sys
from pathlib import Path

SKIP = 77


def skip(why: str) -> int:
    print(f"matrix: SKIPPED: {why}")
    return SKIP


def missing(needs: list[str], command: list[str]) -> str | None:
    """Why command cannot run here, or None: its runner or a program it needs is not found, or a
    file it names is not there."""
    for program in [command[0]] + needs:
        if shutil.which(program) is None:
            return f"{program} not found"
    for word in command[1:]:
        if word.startswith("/") and not Path(word).exists():
            return f"{word} does not exist"
    return None


def run(command: list[str], work: Path, name: str) -> int:
    """Runs a side: 0 when it wrote its files, SKIP when it says itself that it cannot run here
    (a binding whose package is not installed), 1 when it failed. Wine now and then crashes as a
    process exits, so a failed run is run once more (the library is deterministic: a real fault
    fails both)."""
    for attempt in (1, 2):
        done = subprocess.run(command, cwd=work)
        if done.returncode in (0, SKIP):
            return done.returncode
        print(f"matrix: {name}: {' '.join(command)} exited with {done.returncode} (run {attempt})")
    return 1


def read_bits(path: Path, key: str) -> list[int]:
    """A "<key> <hex>,<hex>,..." line of a file."""
    for line in path.read_text().splitlines():
        if line.startswith(key + " ") or line == key:
            words = line[len(key) + 1 :]
            return [int(word, 16) for word in words.split(",")] if words else []
    raise ValueError(f"{path}: no {key} line")


def case_expected(work: Path, case: str) -> tuple[int, list[int]]:
    path = work / "cases" / f"{case}.txt"
    prefix = next(int(line.split()[1]) for line in path.read_text().splitlines()
                  if line.startswith("prefix "))
    return prefix, read_bits(path, "expected")


def compare(what: str, want: list[int], got: list[int], offset: int) -> bool:
    if len(got) != len(want):
        print(f"matrix: {what}: {len(got)} outputs, want {len(want)}")
        return False
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            print(f"matrix: {what}: element {offset + i} is 0x{g:08X}, want 0x{w:08X} "
                  "(the Linux batch Quorvel() bits)")
            return False
    return True


def cases(work: Path) -> list[str]:
    return (work / "cases" / "index.txt").read_text().split()


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__)
        return 2
    step, work = argv[1], Path(argv[2])
    if "--" not in argv:
        print(__doc__)
        return 2
    split = argv.index("--")
    words, command = argv[3:split], argv[split + 1 :]
    if step == "cases":
        shutil.rmtree(work, ignore_errors=True)
        (work / "cases").mkdir(parents=True)
        if run(command + ["cases", "."], work, "cases") != 0:
            return 1
        print(f"matrix: {len(cases(work))} cases in {work / 'cases'}")
        return 0
    if not (work / "cases" / "index.txt").exists():
        print(f"matrix: no cases in {work} (the stream.matrix.cases test writes them)")
        return 1
    if step == "save":
        name, needs = words[0], words[1:]
        folder = work / "saved" / name
        shutil.rmtree(folder, ignore_errors=True)  # no image of an earlier run passes for this one's
        why = missing(needs, command)
        if why:
            return skip(f"the {name} side cannot save: {why}")
        folder.mkdir(parents=True)
        done = run(command + ["save", ".", name], work, name)
        if done == SKIP:
            return skip(f"the {name} side cannot save: it says why above")
        if done:
            return 1
        failures = 0
        for case in cases(work):
            _, expected = case_expected(work, case)
            got = read_bits(folder / f"{case}.out", "outputs")
            failures += not compare(f"{name} saving {case}", expected, got, 0)
        print(f"matrix: {name} saved {len(cases(work))} cases, {failures} with other bits")
        return 1 if failures else 0
    if step == "load":
        name, saver, needs = words[0], words[1], words[2:]
        folder = work / "loaded" / name / saver
        shutil.rmtree(folder, ignore_errors=True)
        why = missing(needs, command)
        if why:
            return skip(f"the {name} side cannot load: {why}")
        images = work / "saved" / saver
        if not all((images / f"{case}.image").exists() for case in cases(work)):
            return skip(f"no images of the {saver} side in {images} (its stream.matrix.save test "
                        "was skipped or failed)")
        folder.mkdir(parents=True)
        done = run(command + ["load", ".", name, saver], work, name)
        if done == SKIP:
            return skip(f"the {name} side cannot load: it says why above")
        if done:
            return 1
        failures = 0
        for case in cases(work):
            prefix, expected = case_expected(work, case)
            got = read_bits(folder / f"{case}.out", "outputs")
            failures += not compare(f"{name} loading {saver}'s {case}", expected[prefix:], got, prefix)
            # The same state gives the same bytes, whoever saved it.
            own = work / "saved" / name / f"{case}.image"
            if own.exists() and own.read_bytes() != (images / f"{case}.image").read_bytes():
                print(f"matrix: {case}: {saver}'s image and {name}'s differ:\n"
                      f"  {(images / f'{case}.image').read_bytes().hex()}\n  {own.read_bytes().hex()}")
                failures += 1
        print(f"matrix: {name} loaded {saver}'s {len(cases(work))} cases, {failures} failures")
        return 1 if failures else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
