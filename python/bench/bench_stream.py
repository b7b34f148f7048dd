"""Speed of live series in Python, as ratios measured in one run (the machine is shared: only ratios
of interleaved timings mean much).

    python3 python/bench/bench_stream.py [--quick]

Rows: one new value through Stream.push (and peek, amend) against one quorvel.filter call on 8
elements, the smallest batch call; a StreamBank push of one float64 value for each of 5,000
streams against one numpy.add of 5,000 float64 values with out=, and against the bank's bare
foreign call; and, beside them, what a user does without a stream: filtering the whole history
again for every new value. Each case is timed as the best of several interleaved rounds.
"""

import argparse
import ctypes
import sys
from pathlib import Path

import numpy as np

from timing import best  # beside this script, on its path

try:
    import quorvel
except ImportError:  # run from a checkout without the wheel installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import quorvel


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds, for a smoke run")
    args = parser.parse_args()
    rounds, scale = (3, 0.1) if args.quick else (7, 1)
    library = quorvel.load()
    streams = quorvel.load_stream()
    period = 20
    rng = np.random.default_rng(1)
    print(f"quorvel {quorvel.__version__} ({streams.path}), numpy {np.__version__}, Python {sys.version.split()[0]}")
    print(f"{'case':<52} {'time':>12} {'ratio':>8}  meaning")

    def report(name, seconds, ratio, meaning):
        unit = f"{seconds * 1e6:9.3f} us" if seconds < 1e-3 else f"{seconds * 1e3:9.3f} ms"
        print(f"{name:<52} {unit:>12} {ratio:8.3f}  {meaning}")

    # One new value: what a live feed calls per tick, against the smallest batch call.
    small = rng.normal(100, 1, 8).astype(np.float32)
    stream = quorvel.Stream(period)
    stream.push(rng.normal(100, 1, 1000))
    price = 100.25
    number = int(50_000 * scale)
    t = best({
        "filter": lambda: library.filter(small, period),
        "push": lambda: stream.push(price),
        "peek": lambda: stream.peek(price),
        "amend": lambda: stream.amend(price),
    }, rounds, number)
    report("one float: Stream.push", t["push"], t["push"] / t["filter"], "/ quorvel.filter of 8 (goal <= 0.5)")
    report("one float: Stream.peek", t["peek"], t["peek"] / t["filter"], "/ quorvel.filter of 8")
    report("one float: Stream.amend", t["amend"], t["amend"] / t["filter"], "/ quorvel.filter of 8")
    report("8 float32 elements: quorvel.filter", t["filter"], 1.0, "")

    # Many symbols, one new price each: a bank push against the least numpy can do with them.
    symbols = 5000
    bank = quorvel.StreamBank(rng.integers(5, 200, symbols))
    prices = rng.normal(100, 1, symbols)
    prices32 = prices.astype(np.float32)
    out = np.empty(symbols)
    result = np.empty(symbols, np.float32)
    raw, address = streams._bank_push, bank._at
    prices32_at, result_at = ctypes.c_float.from_buffer(prices32), ctypes.c_float.from_buffer(result)
    number = int(5_000 * scale)
    t = best({
        "add": lambda: np.add(prices, prices, out=out),
        "push64": lambda: bank.push(prices),
        "push32": lambda: bank.push(prices32),
        "raw": lambda: raw(address, prices32_at, result_at),
    }, rounds, number)
    report(f"{symbols} float64 values: StreamBank.push", t["push64"], t["push64"] / t["add"],
           f"/ numpy.add of {symbols} float64, out= (goal <= 4)")
    report(f"{symbols} float32 values: StreamBank.push", t["push32"], t["push32"] / t["add"], "/ numpy.add")
    report(f"{symbols} float32 values: the bank's bare foreign call", t["raw"], t["raw"] / t["add"],
           "/ numpy.add (the library's own time)")
    report(f"{symbols} float64 values: numpy.add, out=", t["add"], 1.0, "")

    # Without a stream: the whole history filtered again for every new value.
    for length in (10**4, 10**5):
        history = rng.normal(100, 1, length).astype(np.float32)
        t = best({
            "refilter": lambda: library.filter(history, period),
            "push": lambda: stream.push(price),
        }, rounds, max(1, int(2 * 10**7 * scale) // length))
        report(f"history of {length}: quorvel.filter of all of it", t["refilter"], t["refilter"] / t["push"],
               "/ Stream.push of the new value")


if __name__ == "__main__":
    main()
