#!/usr/bin/python3
"""Writes exact_reference.inc: correctly rounded exp and cos from mpmath at 300 bits.

    /usr/bin/python3 generators/exact_reference.py [--out DIR]      (DIR: tests/support/generated)

Independent of the code under test: only the argument arithmetic (binary64 division and product,
which Python's float performs exactly as C does) is shared.
"""
import math
import os
import struct

from mpmath import mp, mpf

import common

mp.prec = 300


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def to_bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


EXP_NUM = from_bits(0xC011C4D23DFAE25E)   # x = EXP_NUM / p
COS_NUM = from_bits(0x406FD0A3D70A3D70)   # y = (COS_NUM / p) * DEG_TO_RAD
DEG_TO_RAD = from_bits(0x3F91DF46A2506B91)

INT32_MIN, INT32_MAX = common.INT32_MIN, common.INT32_MAX
FILE_NAME = "exact_reference.inc"

PERIODS = sorted(set(
    # the only periods with |argument| > 1.125, small and large magnitudes, the int32 ends
    [1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 7, 10, -10, 14, 100, -100, 1000, 65536, -65536,
     1000000, 2**20, -2**20, 123456789, 10**9, -10**9,
     INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1]
    # where a platform's exp or cos misrounds, where the fast path defers to the precise one, and
    # the periods closest to a rounding boundary
    + [p for name in ("glibc-exp", "mingw-exp", "mingw-cos", "fast-path-defers", "closest-exp",
                      "closest-cos") for p in common.hard_periods(name)]))

HALF_PI = float.fromhex("0x1.921fb54442d18p+0")

# Arguments no period produces, still correctly rounded: signed zeros, tiny, table edges, the
# fast-path boundary at 1.125, the double nearest pi/2 (cos ~ 6e-17) and its neighbours, and
# arguments on which the wider-table fast path defers.
ARGS = [0.0, -0.0, 5e-324, -5e-324, 1e-300, 2.0**-30, -(2.0**-30), 0.5, 1.0, -1.0,
        1.125, math.nextafter(1.125, 2.0), -1.125, math.nextafter(-1.125, -2.0), 4.5, -4.5,
        math.nextafter(4.5, 0.0), HALF_PI, math.nextafter(HALF_PI, 2.0),
        math.nextafter(HALF_PI, 0.0), -HALF_PI,
        float.fromhex("0x1.7b6e141f93afep+0"), float.fromhex("-0x1.e931facff2883p+0"),
        float.fromhex("0x1.0ecb6aa7c5156p+2"), float.fromhex("-0x1.921fbcba9868cp+0"),
        float.fromhex("0x1.921fc71d1e385p+0"), float.fromhex("-0x1.94765de3817cbp+0"),
        float.fromhex("0x1.cc4bebb7ecc21p+1"), float.fromhex("0x1.279ab68251a6cp+1"),
        float.fromhex("-0x1.0fc52f2e75c95p+1"),
        # far edges of the band around pi/2 where cos is computed as -sin(y - pi/2)
        1.545, 1.6, -1.59]

# Beyond |a| <= 4.5 the functions promise a close result only: tested to within one ulp.
OUTSIDE_EXP = [5.0, -10.0, 100.0, -700.0, 709.7, 709.78, -740.0, -745.0, 710.0, -746.0]
OUTSIDE_COS = [5.0, -7.5, 10.0, 100.0, 12345.678, 1e6]


def rn(v):
    """Nearest binary64 to the mpf v, ties to even, with gradual underflow and overflow."""
    if v == 0:
        return 0.0
    sign = -1.0 if v < 0 else 1.0
    a = abs(v)
    e = int(mp.floor(mp.log(a, 2)))
    # guard against log rounding at an exact power of two
    while mpf(2) ** e > a:
        e -= 1
    while mpf(2) ** (e + 1) <= a:
        e += 1
    q = max(e, -1022) - 52           # exponent of the last kept bit
    m = a / mpf(2) ** q
    n = int(mp.floor(m))
    frac = m - n
    if frac > 0.5 or (frac == 0.5 and n % 2 == 1):
        n += 1
    if n == 2**53:  # rounded up to the next binade
        n, q = n // 2, q + 1
    if q + 52 > 1023:
        return sign * math.inf
    return sign * math.ldexp(n, q)


def exp_ref(x, tail=False):
    """exp(x) rounded; with tail, also RN(exp(x) - rounded), so the pair is good to 2^-106."""
    if math.isinf(x):
        v = 0.0 if x < 0 else math.inf
        return (v, 0.0) if tail else v
    e = mp.exp(mpf(x))
    v = rn(e)
    return (v, rn(e - mpf(v))) if tail else v


def cos_ref(y, tail=False):
    if math.isinf(y) or math.isnan(y):
        return (math.nan, 0.0) if tail else math.nan
    c = mp.cos(mpf(y))
    v = rn(c)
    return (v, rn(c - mpf(v))) if tail else v


def hexbits(d):
    return "0x%016X" % to_bits(d)


def main():
    out_dir = common.out_dir(os.path.join("tests", "support", "generated"), __doc__)
    out = [common.stamp(__file__),
           "// From mpmath at 300 bits; binary64 bit patterns.", "// clang-format off", "",
           "// Each value is the correctly rounded one, with the rounding error beside it (f - value,",
           "// rounded), so that value + tail is f to 2^-106.",
           "// period, exp argument, exp value, tail, cos argument, cos value, tail",
           "inline constexpr PeriodCase kPeriodCases[] = {"]
    for p in PERIODS:
        x = EXP_NUM / p
        y = (COS_NUM / p) * DEG_TO_RAD
        e, et = exp_ref(x, True)
        c, ct = cos_ref(y, True)
        out.append("    {%d, %s, %s, %s, %s, %s, %s}," % (p, hexbits(x), hexbits(e), hexbits(et),
                                                         hexbits(y), hexbits(c), hexbits(ct)))
    out += ["};", "", "// argument, exp value, tail, cos value, tail",
            "inline constexpr ArgCase kArgCases[] = {"]
    for a in ARGS:
        e, et = exp_ref(a, True)
        c, ct = cos_ref(a, True)
        out.append("    {%s, %s, %s, %s, %s},  // %s" % (hexbits(a), hexbits(e), hexbits(et), hexbits(c),
                                                        hexbits(ct), a.hex()))
    out += ["};", "", "// argument, correctly rounded value (one ulp allowed)",
            "inline constexpr OutsideCase kOutsideExp[] = {"]
    for a in OUTSIDE_EXP:
        out.append("    {%s, %s},  // exp(%r)" % (hexbits(a), hexbits(exp_ref(a)), a))
    out += ["};", "inline constexpr OutsideCase kOutsideCos[] = {"]
    for a in OUTSIDE_COS:
        out.append("    {%s, %s},  // cos(%r)" % (hexbits(a), hexbits(cos_ref(a)), a))
    out += ["};", "// clang-format on", ""]
    common.write(os.path.join(out_dir, FILE_NAME), "\n".join(out))
    print(len(PERIODS), "periods,", len(ARGS), "arguments")


if __name__ == "__main__":
    main()
