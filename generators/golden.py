#!/usr/bin/python3
"""Writes golden.txt: input series and the filter's expected output bits for them, as a plain-text
table that the C++, Python, JavaScript and C# tests all read.

    /usr/bin/python3 generators/golden.py [--out DIR]      (DIR: tests/support/generated)

The input generator below is frozen: changing it changes every vector, so leave it as it is and add
new series instead.
"""

import csv
import os

import numpy as np

import common
import model

PRICES = os.path.join(common.ROOT, "data", "eu-stock-markets.csv")
FILE_NAME = "golden.txt"
TABLE = "golden"
FIELDS = ("series", "period", "count", "in_place", "math_sensitive", "input", "expected")


def xorshift32(seed):
    x = seed
    while True:
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        yield x


def prices(column, n):
    with open(PRICES, newline="") as f:
        rows = list(csv.DictReader(f))
    # The decimal price, rounded to binary64 and then to binary32, as a host reading the file would.
    return [model.bits32(np.float32(float(r[column]))) for r in rows[:n]]


def noise(n):
    """Random signs, mantissas and exponents from 2^-8 to 2^8: wide dynamic range."""
    g = xorshift32(0x9E3779B9)
    out = []
    for _ in range(n):
        x = next(g)
        sign = x >> 31
        exponent = 127 - 8 + (x >> 23) % 17
        out.append((sign << 31) | (exponent << 23) | (next(g) & 0x7FFFFF))
    return out


def steps(n):
    """Signed zeros, then a unit step, then a negative step: the filter's step responses."""
    out = []
    for i in range(n):
        if i < 4:
            v = -0.0 if i % 2 == 0 else 0.0
        elif i < n // 2:
            v = 1.0
        else:
            v = -1.0
        out.append(model.bits32(np.float32(v)))
    return out


def subnormals(n):
    """Binary32 subnormals of both signs with the odd smallest normal: flushing them to zero, or
    treating them as zero on input, changes the output bits."""
    g = xorshift32(0x2545F491)
    out = []
    for i in range(n):
        x = next(g)
        mantissa = x & 0x7FFFFF
        exponent = 1 if i % 7 == 3 else 0
        out.append(((x >> 31) << 31) | (exponent << 23) | mantissa)
    return out


SERIES = {
    "dax": prices("DAX", 200),
    "ftse": prices("FTSE", 64),
    "noise": noise(48),
    "steps": steps(40),
    "subnormal": subnormals(32),
}

TYPICAL = list(range(2, 201))
SPECIAL = [1, 0, -1, -2, -20, -200, 1000, 100000, 999999999, 1000000000, -1000000000,
           2147483647, -2147483648]
SHORT = [2, 3, 10, 20, 50, 200]
IN_PLACE = [1, 2, 3, 20, 200, 0, -20, 1000000000]
# Periods whose exp or cos argument a platform's libm misrounds: glibc's exp (checked below against
# Python's math module, which calls it), then the 32-bit mingw-w64 runtime's exp and its cos. The
# library must not depend on them, but a failure here points at the exponential or the cosine
# rather than at the recursion, so they are a group of their own.
MATH_SENSITIVE = (common.hard_periods("glibc-exp") + common.hard_periods("mingw-exp")
                  + common.hard_periods("mingw-cos"))


def math_sensitive(period):
    """True where the platform's exp or cos (glibc's) misrounds an argument of this period."""
    c = model.coefficients(period)
    return (model.bits64(model.libm_exp(model.EXPONENT / np.float64(period)))
            != model.bits64(c.decay)) or (
        model.bits64(model.libm_cos(c.angle)) != model.bits64(model.cr_cos(c.angle)))


def case_list():
    cases = []
    for p in TYPICAL:
        cases.append(("dax", p, False))
        cases.append(("noise", p, False))
    for name in SERIES:
        for p in SPECIAL:
            cases.append((name, p, False))
    for name in ("ftse", "steps", "subnormal"):
        for p in SHORT:
            cases.append((name, p, False))
    for name in ("ftse", "noise"):
        for p in IN_PLACE:
            cases.append((name, p, True))
    for p in MATH_SENSITIVE:
        cases.append(("dax", p, False))
        cases.append(("noise", p, False))
    return cases


def main():
    out = common.out_dir(os.path.join("tests", "support", "generated"), __doc__)
    for p in (1000000000, -1000000000, 2147483647, -2147483648):
        assert model.coefficients(p).gain == 0.0, p

    glibc = [p for p in TYPICAL + SPECIAL + MATH_SENSITIVE if p != 0 and math_sensitive(p)]
    print("glibc misrounds exp or cos at periods:", glibc)
    missing = sorted(set(glibc) - set(MATH_SENSITIVE))
    if missing:
        raise SystemExit("add %s to [glibc-exp] in generators/hard_periods.txt" % missing)
    lines = [common.stamp(__file__, "#"), "#"] + common.comment_lines("""\
Golden vectors: each record an input series, a period and the bits the filter must store.
Inputs: DAX and FTSE closing prices (the first rows of data/eu-stock-markets.csv) and frozen
synthetic series. Expected: the independent model in generators/model.py, exp and cos correctly
rounded.

""" + common.TABLE_FORMAT + """

The fields of a golden record:
  series           the input series' name (dax, ftse, noise, steps, subnormal)
  period           the period, an int32
  count            the elements filtered; input and expected hold this many each
  in_place         1 when the output array is the input array
  math_sensitive   1 at a period where glibc's or mingw-w64's exp or cos misrounds
                   (generators/hard_periods.txt)
  input            the input's binary32 bits
  expected         the output's binary32 bits; elements 0 and 1 are the input's, bit for bit,
                   and from element 2 on any NaN matches any NaN""")

    records = []
    reaching = []
    cases = case_list()
    for name, period, in_place in cases:
        bits = SERIES[name]
        expected = model.filter_bits(bits, period, in_place=in_place)
        if period in glibc:
            c = model.coefficients(period, exp_fn=model.libm_exp, cos_fn=model.libm_cos)
            if model.filter_bits(bits, period, in_place=in_place, c=c) != expected:
                reaching.append((name, period))
        records.append((name, str(period), str(len(bits)), str(int(in_place)),
                        str(int(period in MATH_SENSITIVE)), common.hex32(bits),
                        common.hex32(expected)))
    lines.append("")
    lines.extend(common.table_lines(TABLE, FIELDS, records))
    common.write(os.path.join(out, FILE_NAME), "\n".join(lines) + "\n")
    print("%d cases" % len(cases))
    print("cases whose output bits glibc's exp/cos would change:", reaching or "none")


if __name__ == "__main__":
    main()
