#!/usr/bin/python3
"""quorvel's peak resident set and time on a file far larger than the memory it should need:
a CSV of 34,600,000 rows (an ISO time and four random-walk prices with four decimals, 2.3 GB,
from a fixed seed), filtered as `quorvel -c A,B,C,D -p 20,3,-7 FILE > /dev/null`. One round:
each build once, in turn. Peak resident set from `/usr/bin/time -f %M`; for a 64-bit Windows build,
whose Wine process is not time's child, the largest VmHWM of its processes, read every 50 ms.

    memory.py --linux BUILD/bin/quorvel [--win32 BUILD/bin/quorvel.exe] [--win64 BUILD/bin/quorvel.exe]
              [--rows N]

The file is written once beside --linux and kept. Prints a Markdown table: MiB and seconds.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]


def generate(path, rows):
    """t,A,B,C,D: one row a second from 2000-01-01, in blocks, so little memory is needed."""
    rng = np.random.default_rng(20261226)
    start = np.datetime64("2000-01-01T00:00:00")
    price = np.array([1628.75, 2443.6, 5473.72, 2588.8])
    with open(path + ".part", "w") as out:
        out.write("t,A,B,C,D\n")
        for first in range(0, rows, 1_000_000):
            n = min(1_000_000, rows - first)
            walk = np.abs(price + np.cumsum(rng.normal(0.0, 0.5, size=(n, 4)), axis=0)) + 1.0
            price = walk[-1]
            times = np.datetime_as_string(start + np.arange(first, first + n).astype("timedelta64[s]"))
            out.writelines(f"{t},{a:.4f},{b:.4f},{c:.4f},{d:.4f}\n" for t, (a, b, c, d) in zip(times, walk))
    os.replace(path + ".part", path)


def is_win64(program):
    with open(program, "rb") as exe:
        header = exe.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return int.from_bytes(header[pe + 4:pe + 6], "little") == 0x8664


def high_water(name):
    """The largest VmHWM, in KiB, of the processes whose command line names `name`."""
    peak = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if name.encode() not in Path(f"/proc/{pid}/cmdline").read_bytes():
                continue
            for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak


def measure(program, data):
    """(peak MiB, seconds) of one run."""
    job = [str(program), str(data), "-c", "A,B,C,D", "-p", "20,3,-7"]
    env = dict(os.environ, WINEDEBUG="-all")
    if program.suffix == ".exe" and is_win64(program):
        start = time.perf_counter()
        child = subprocess.Popen([str(ROOT / "cmake" / "wine64-run")] + job, stdout=subprocess.DEVNULL, env=env)
        peak = 0
        while child.poll() is None:
            peak = max(peak, high_water(program.name))
            time.sleep(0.05)
        seconds = time.perf_counter() - start
        if child.returncode:
            sys.exit(f"{program} failed ({child.returncode})")
        return peak / 1024, seconds
    launcher = ["wine"] if program.suffix == ".exe" else []
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + launcher + job,
                       stdout=subprocess.DEVNULL, check=True, env=env)
        seconds = time.perf_counter() - start
        return int(report.read().split()[-1]) / 1024, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, type=Path)
    parser.add_argument("--win32", type=Path)
    parser.add_argument("--win64", type=Path)
    parser.add_argument("--rows", type=int, default=34_600_000)
    args = parser.parse_args()
    data = args.linux.resolve().parent / f"bench-memory-{args.rows}.csv"
    if not data.exists():
        print(f"writing {data}", file=sys.stderr)
        generate(str(data), args.rows)
    builds = {"Linux": args.linux, "win32 under Wine": args.win32, "win64 under Wine": args.win64}
    subprocess.run(["cat", str(data)], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    print(f"{args.rows:,} rows, {data.stat().st_size:,} bytes\n")
    print("| build | peak resident set, MiB | seconds |\n|---|---:|---:|")
    for name, program in builds.items():
        if program:
            peak, seconds = measure(program.resolve(), data)
            print(f"| {name} | {peak:.0f} | {seconds:.2f} |", flush=True)


if __name__ == "__main__":
    main()
