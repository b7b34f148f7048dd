"""Speed of the Python package against what its users would otherwise pick, as ratios measured
in one run (the machine is shared: only ratios of interleaved timings mean much).

    python3 python/bench/bench.py [--library path] [--quick]

Rows: one call on 8 elements (the wrapper's cost) against scipy.signal.lfilter and against the
bare foreign call; 10,000 series of 1,000 elements, float32 and float64, against lfilter(axis=1);
a DataFrame of 4 float64 columns of 10^6 against lfilter(axis=0) of its values made a DataFrame;
one series of 10^7 elements against lfilter and sosfilt, and in float64 against float32. Each
case is timed as the best of several interleaved rounds (nine; seven of 20,000 calls for 8
elements), as the machine is shared. scipy gets the same two-pole filter, in float64 as it
computes it; its results are not the library's bits, only its speed is compared.
"""

import argparse
import ctypes
import math
import sys
from pathlib import Path

import numpy as np
import pandas as pd

from timing import best  # beside this script, on its path
import scipy
import scipy.signal as signal

try:
    import quorvel
except ImportError:  # run from a checkout without the wheel installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import quorvel


def coefficients(period):
    decay = math.exp(-1.414 * 3.14159 / period)
    feedback1 = 2 * decay * math.cos(1.414 * 180 / period * 3.1415926535 / 180)
    feedback2 = -decay * decay
    gain = 1 - feedback1 - feedback2
    return np.array([gain / 2, gain / 2]), np.array([1.0, -feedback1, -feedback2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", help="the library to load (default: what quorvel.load() finds)")
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    args = parser.parse_args()
    library = quorvel.load(args.library)
    period = 20
    b, a = coefficients(period)
    sos = signal.tf2sos(b, a)
    rng = np.random.default_rng(1)
    cores = quorvel._cpu_count()
    rows, width, long = (1000, 1000, 10**6) if args.quick else (10_000, 1_000, 10**7)

    print(f"quorvel {quorvel.__version__} ({library.path}), numpy {np.__version__}, scipy {scipy.__version__}, "
          f"Python {sys.version.split()[0]}, {cores} CPUs")
    print(f"{'case':<44} {'time':>12} {'ratio':>8}  meaning")

    def report(name, seconds, ratio, meaning):
        unit = f"{seconds * 1e6:9.3f} us" if seconds < 1e-3 else f"{seconds * 1e3:9.3f} ms"
        print(f"{name:<44} {unit:>12} {ratio:8.3f}  {meaning}")

    # One call on 8 elements: what the wrapper costs around the foreign call.
    small = rng.normal(100, 1, 8).astype(np.float32)
    small64 = small.astype(np.float64)
    out = np.empty_like(small)
    bare = library._by_address
    small_address, out_address = small.ctypes.data, out.ctypes.data
    t = best({
        "quorvel": lambda: library.filter(small, period),
        "quorvel64": lambda: library.filter(small64, period),
        "bare": lambda: bare(small_address, period, 8, out_address),
        "lfilter": lambda: signal.lfilter(b, a, small),
        "lfilter64": lambda: signal.lfilter(b, a, small64),
    }, rounds=7, number=20_000)
    report("8 elements, float32: quorvel.filter", t["quorvel"], t["quorvel"] / t["lfilter"], "/ lfilter (goal <= 1)")
    report("8 elements, float64: quorvel.filter", t["quorvel64"], t["quorvel64"] / t["lfilter64"], "/ lfilter on float64")
    report("8 elements: bare ctypes call, raw addresses", t["bare"], t["quorvel"] / t["bare"], "quorvel.filter / bare call")

    # Many series: rows of a 2-D array.
    block = rng.normal(100, 1, (rows, width)).astype(np.float32)
    t = best({
        "quorvel": lambda: library.filter(block, period),
        "one thread": lambda: library.filter(block, period, workers=1),
        "loop": lambda: [library.filter(row, period) for row in block],
        "lfilter": lambda: signal.lfilter(b, a, block, axis=1),
    }, rounds=9, number=1)
    goal = 0.8 * cores
    report(f"{rows} x {width}: quorvel.filter, {cores} threads", t["quorvel"], t["lfilter"] / t["quorvel"],
           f"lfilter(axis=1) / quorvel (goal >= 0.8 x {cores} = {goal:.1f})")
    report(f"{rows} x {width}: quorvel.filter, workers=1", t["one thread"], t["lfilter"] / t["one thread"],
           "lfilter(axis=1) / quorvel")
    report(f"{rows} x {width}: a Python loop of 1-D calls", t["loop"], t["lfilter"] / t["loop"],
           "lfilter(axis=1) / loop")
    report(f"{rows} x {width}: threads against one thread", t["quorvel"], t["one thread"] / t["quorvel"],
           f"speed-up on {cores} CPUs")

    # The same series in float64, what numpy makes by default: rounded to binary32 block by block
    # as they are filtered.
    block64 = block.astype(np.float64)
    t = best({
        "quorvel": lambda: library.filter(block64, period),
        "one thread": lambda: library.filter(block64, period, workers=1),
        "lfilter": lambda: signal.lfilter(b, a, block64, axis=1),
    }, rounds=9, number=1)
    report(f"{rows} x {width} float64: quorvel.filter, {cores} threads", t["quorvel"], t["lfilter"] / t["quorvel"],
           f"lfilter(axis=1) / quorvel (goal >= 0.8 x {cores} = {goal:.1f})")
    report(f"{rows} x {width} float64: quorvel.filter, workers=1", t["one thread"], t["lfilter"] / t["one thread"],
           "lfilter(axis=1) / quorvel")

    # A DataFrame of a few long float64 columns, as read_csv makes one.
    length = long // 10
    frame = pd.DataFrame({name: rng.normal(100, 1, length) for name in ("DAX", "SMI", "CAC", "FTSE")},
                         index=pd.date_range("2000-01-01", periods=length, freq="s"))

    def lfilter_frame():
        return pd.DataFrame(signal.lfilter(b, a, frame.to_numpy(), axis=0), index=frame.index,
                            columns=frame.columns)

    t = best({
        "quorvel": lambda: library.filter(frame, period),
        "lfilter": lfilter_frame,
    }, rounds=9, number=1)
    report(f"DataFrame 4 x {length} float64: quorvel.filter", t["quorvel"], t["lfilter"] / t["quorvel"],
           "lfilter(axis=0) as a DataFrame / quorvel (goal >= 4)")

    # One long series.
    series = rng.normal(100, 1, long).astype(np.float32)
    t = best({
        "quorvel": lambda: library.filter(series, period),
        "lfilter": lambda: signal.lfilter(b, a, series),
        "sosfilt": lambda: signal.sosfilt(sos, series),
    }, rounds=9, number=1)
    report(f"1 x {long}: quorvel.filter", t["quorvel"], t["lfilter"] / t["quorvel"], "lfilter / quorvel (goal > 1)")
    report(f"1 x {long}: quorvel.filter", t["quorvel"], t["sosfilt"] / t["quorvel"], "sosfilt / quorvel (goal > 1)")
    series64 = series.astype(np.float64)
    t = best({
        "float64": lambda: library.filter(series64, period),
        "float32": lambda: library.filter(series, period),
    }, rounds=9, number=1)
    report(f"1 x {long} float64: quorvel.filter", t["float64"], t["float64"] / t["float32"],
           "/ the same on float32 (goal <= 1.3)")


if __name__ == "__main__":
    main()
