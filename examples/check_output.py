#!/usr/bin/python3
"""Runs the example host and compares its output, line by line, with an independent model.

    check_output.py [EMULATOR...] HOST

The model reads the sample with Python's csv module, takes exp and cos from mpmath at high precision
rounded once to binary64, and runs the recursion in Python floats (binary64) with a binary32
rounding at each store. Every printed digit must agree.
"""
import csv
import struct
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

import mpmath
import numpy as np

SAMPLE = Path(__file__).resolve().parent.parent / "data" / "eu-stock-markets.csv"
SAMPLE_LINES = 1861  # header and 1860 rows


def from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


EXPONENT = from_bits(0xC011C4D23DFAE25E)  # -(1.414 * 3.14159)
ANGLE_DEGREES = from_bits(0x406FD0A3D70A3D70)  # 1.414 * 180
RADIANS_PER_DEGREE = from_bits(0x3F91DF46A2506B91)  # 3.1415926535 / 180


def binary32(text):
    """The binary32 nearest to a decimal, ties to even, without a detour through binary64."""
    exact = Fraction(text)
    near = np.float32(float(exact))
    candidates = [np.nextafter(near, np.float32(-np.inf)), near, np.nextafter(near, np.float32(np.inf))]
    return min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact), int(c.view(np.uint32)) & 1))


def rounded(function, x):
    """function(x) correctly rounded to binary64: 256 bits first, then one rounding to 53."""
    with mpmath.workprec(256):
        return float(function(mpmath.mpf(x)))


def model(period, prices):
    p = float(period)
    decay = rounded(mpmath.exp, EXPONENT / p)
    angle = (ANGLE_DEGREES / p) * RADIANS_PER_DEGREE
    feedback1 = rounded(mpmath.cos, angle) * (2.0 * decay)
    feedback2 = -(decay * decay)
    gain = (1.0 - feedback1) - feedback2
    out = list(prices[:2])
    for i in range(2, len(prices)):
        s = float(prices[i]) + float(prices[i - 1])
        s = s * gain
        s = s / 2.0
        s = s + feedback1 * float(out[i - 1])
        s = s + feedback2 * float(out[i - 2])
        out.append(np.float32(s))
    return out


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
