#!/usr/bin/python3
"""Runs the example host and compares its output, line by line, with an independent model.

    check_output.py [EMULATOR...] HOST

The model reads the sample with Python's csv module, rounds each price to binary32 exactly, and
filters it with the project's independent model, generators/model.py. Every printed digit must
agree.
"""
import csv
import importlib.util
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

import numpy as np

SAMPLE = Path(__file__).resolve().parent.parent / "data" / "eu-stock-markets.csv"
SAMPLE_LINES = 1861  # header and 1860 rows


# The project's one independent model of the filter (numpy and mpmath, nothing from the library).
_MODEL = Path(__file__).resolve().parent.parent / "generators" / "model.py"
_spec = importlib.util.spec_from_file_location("quorvel_golden_model", _MODEL)
golden = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(golden)


def binary32(text):
    """The binary32 nearest to a decimal, ties to even, without a detour through binary64."""
    exact = Fraction(text)
    near = np.float32(float(exact))
    candidates = [np.nextafter(near, np.float32(-np.inf)), near, np.nextafter(near, np.float32(np.inf))]
    return min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact), int(c.view(np.uint32)) & 1))


def model(period, prices):
    bits = np.array(prices, dtype=np.float32).view(np.uint32).tolist()
    return np.array(golden.filter_bits(bits, period), dtype=np.uint32).view(np.float32)


def expected(column, period):
    with open(SAMPLE, newline="") as f:
        rows = list(csv.reader(f))
    header, rows = rows[0], rows[1:]
    k = header.index(column)
    prices = [binary32(row[k]) for row in rows]
    lines = [f"{header[0]},{column},filtered"]
    for row, price, value in zip(rows, prices, model(period, prices)):
        lines.append(f"{row[0]},{float(price):.9g},{float(value):.9g}")
    return lines


def main():
    host = sys.argv[1:]
    # The default run, and the options naming the same file with another column and period.
    runs = [([], "DAX", 20), (["--file", str(SAMPLE), "--column", "FTSE", "--period", "3"], "FTSE", 3)]
    failures = 0
    for args, column, period in runs:
        result = subprocess.run(host + args, capture_output=True, text=True)
        got = result.stdout.splitlines()
        want = expected(column, period)
        label = " ".join(args) or "(defaults)"
        if result.returncode != 0:
            print(f"{label}: exit code {result.returncode}: {result.stderr.strip()}")
            failures += 1
            continue
        if len(want) != SAMPLE_LINES:
            print(f"the model read {len(want)} lines from {SAMPLE}, not {SAMPLE_LINES}: is the sample changed?")
            failures += 1
        if len(got) != len(want):
            print(f"{label}: {len(got)} lines, expected {len(want)}")
            failures += 1
        for number, (g, w) in enumerate(zip(got, want), start=1):
            if g != w:
                print(f"{label}: line {number}: got {g!r}, model {w!r}")
                failures += 1
                break
    if failures:
        sys.exit(1)
    print(f"{len(runs)} runs agree with the model on every line")


if __name__ == "__main__":
    main()
