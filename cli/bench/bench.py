#!/usr/bin/python3
"""quorvel's throughput on a large CSV file, as ratios measured in one run: against `cat`, against
the same job done with pandas (read_csv, the Python module, to_csv), and the win32 build under Wine
against the Linux build. The machine may be shared and noisy, so the figures that matter are the
ratios of runs interleaved in the same minute, each the best of several.

    bench.py --linux BUILD/bin/quorvel [--win32 BUILD/bin/quorvel.exe] [--win64 BUILD/bin/quorvel.exe]
             [--also NAME=PROGRAM]... [--pipe] [--rows N] [--repeat N]
             [--table docs/cli-bench.md] [--plot docs/cli-bench.png]

The job: filter column A of a generated file (t,A,B: a whole-second time and two random-walk price
columns with two decimals) at period 20 and write the CSV to /dev/null. The file is written once
into the build folder of --linux and kept (it is made from a fixed seed, so it is the same file).
--win64 adds the 64-bit Windows build under Wine, without a goal. --also adds another build of
quorvel by name, under Wine if its name ends in .exe, in the same rounds: a change against the tree
before it (--also "base, Linux=../base/build/linux/bin/quorvel"), without the noise of another run.
--pipe adds the same job on the file piped in from cat (`cat FILE | quorvel -c A -p 20`), live
input, for the Linux build and each Linux build of --also.
"""
import argparse
import os
import platform
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
PANDAS_JOB = """
import sys
import pandas as pd
sys.path.insert(0, sys.argv[3])
import quorvel
library = quorvel.load(sys.argv[2])
frame = pd.read_csv(sys.argv[1])
frame["A_20"] = library.filter(frame["A"], 20)
frame[["t", "A", "A_20"]].to_csv("/dev/null", index=False)
"""


def generate(path, rows):
    """t,A,B with a fixed seed, in blocks, so that 10^7 rows need little memory."""
    rng = np.random.default_rng(20261222)
    with open(path, "w") as out:
        out.write("t,A,B\n")
        price = np.array([1628.75, 2443.6])
        for start in range(0, rows, 1_000_000):
            n = min(1_000_000, rows - start)
            steps = rng.normal(0.0, 1.5, size=(n, 2))
            walk = np.abs(price + np.cumsum(steps, axis=0)) + 1.0
            price = walk[-1]
            t = np.arange(1_700_000_000 + start, 1_700_000_000 + start + n)
            lines = [f"{s},{a:.2f},{b:.2f}\n" for s, a, b in zip(t, walk[:, 0], walk[:, 1])]
            out.writelines(lines)


def launcher(program):
    """Wine for a Windows build: a 64-bit one in the 64-bit prefix, as its tests run it."""
    if program.suffix != ".exe":
        return []
    with open(program, "rb") as exe:
        header = exe.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    machine = int.from_bytes(header[pe + 4:pe + 6], "little")
    return [str(ROOT / "cmake" / "wine64-run")] if machine == 0x8664 else ["wine"]


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, type=Path)
    parser.add_argument("--win32", type=Path)
    parser.add_argument("--win64", type=Path)
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pandas-repeat", type=int, default=2)
    parser.add_argument("--pipe", action="store_true")
    parser.add_argument("--table", type=Path)
    parser.add_argument("--plot", type=Path)
    args = parser.parse_args()

    linux = args.linux.resolve()
    data = linux.parent / f"bench-{args.rows}.csv"
    if not data.exists():
        print(f"writing {data}", file=sys.stderr)
        generate(data, args.rows)
    megabytes = data.stat().st_size / 1e6
    library = linux.parent / "libQuorvel.so.1"
    wine_env = dict(os.environ, WINEDEBUG="-all")

    jobs = {
        "cat": ["cat", str(data)],
        "quorvel, Linux": [str(linux), str(data), "-c", "A", "-p", "20"],
    }
    def quorvel(program):
        program = program.resolve()
        return launcher(program) + [str(program), str(data), "-c", "A", "-p", "20"]

    if args.win32:
        jobs["quorvel, win32 under Wine"] = quorvel(args.win32)
    if args.win64:
        jobs["quorvel, win64 under Wine"] = quorvel(args.win64)
    for also in args.also:
        name, sep, program = also.partition("=")
        if not sep or not name or name in jobs:
            sys.exit(f"--also {also!r}: NAME=PROGRAM, with a name of its own")
        jobs[name] = quorvel(Path(program))
    if args.pipe:
        linux_builds = [("quorvel, Linux", linux)] + [
            (name, Path(program).resolve()) for name, _, program in (a.partition("=") for a in args.also)
            if not program.endswith(".exe")]
        for name, program in linux_builds:
            jobs[f"{name}, piped"] = ["sh", "-c", 'cat "$1" | "$2" -c A -p 20', "sh", str(data), str(program)]
    pandas_job = [sys.executable, "-c", PANDAS_JOB, str(data), str(library), str(ROOT / "python")]

    # Check the outputs agree before timing anything: the same bytes from every build.
    outputs = {}
    for name, command in jobs.items():
        if name != "cat":
            outputs[name] = subprocess.run(command, capture_output=True, check=True, env=wine_env).stdout
    if len(set(outputs.values())) != 1:
        sys.exit("the builds print different text")

    best = {name: float("inf") for name in list(jobs) + ["pandas"]}
    timed(jobs["cat"])  # the file into the page cache
    for round_ in range(args.repeat):
        for name, command in jobs.items():
            best[name] = min(best[name], timed(command, wine_env))
        if round_ < args.pandas_repeat:
            best["pandas"] = min(best["pandas"], timed(pandas_job))
        print(f"round {round_ + 1}: " + ", ".join(f"{n} {t:.3f} s" for n, t in best.items()), file=sys.stderr)

    host = best["quorvel, Linux"]
    rows = []
    for name, seconds in best.items():
        rows.append((name, seconds, megabytes / seconds, seconds / host))
    lines = [
        f"{args.rows:,} rows, {megabytes:.0f} MB; the best of {args.repeat} runs "
        f"({args.pandas_repeat} for pandas), interleaved; {platform.processor() or platform.machine()}, "
        f"{os.cpu_count()} cores",
        "",
        "| job | seconds | MB/s of input | time / quorvel's on Linux |",
        "|---|---:|---:|---:|",
    ]
    lines += [f"| {n} | {s:.3f} | {m:,.0f} | {r:.3g} |" for n, s, m, r in rows]
    goals = [("pandas pipeline / quorvel", best["pandas"] / host, ">= 40"),
             ("quorvel / cat", host / best["cat"], "<= 40")]
    if args.win32:
        goals.append(("win32 under Wine / Linux", best["quorvel, win32 under Wine"] / host, "<= 1.5"))
    lines += ["", "| ratio of times | measured | goal |", "|---|---:|---:|"]
    lines += [f"| {n} | {v:.3g} | {g} |" for n, v, g in goals]
    text = "\n".join(lines) + "\n"
    print(text)
    if args.table:
        args.table.write_text(text)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        names = [n for n, *_ in rows]
        speeds = [m for _, _, m, _ in rows]
        fig, ax = plt.subplots(figsize=(7, 2.8))
        colours = ["#4a7" if n.startswith("quorvel") else "#888" if n == "cat" else "#c84" for n in names]
        ax.barh(names[::-1], speeds[::-1], color=colours[::-1])
        ax.set_xscale("log")
        ax.set_xlabel("MB/s of input, log scale")
        ax.set_title(f"Filtering one column of a {args.rows:,}-row CSV ({megabytes:.0f} MB)")
        for y, s in enumerate(speeds[::-1]):
            ax.text(s, y, f" {s:,.0f}", va="center")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)


if __name__ == "__main__":
    main()
