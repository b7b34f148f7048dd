"""An independent model of the filter, for checking the library bit for bit.

The coefficients come from mpmath at 200 bits, rounded once to binary64, so the exponential and
the cosine are correctly rounded without relying on any C runtime. Everything else is Python
float arithmetic (binary64, each operation rounded on its own, never fused) in the defined order,
and each output is rounded to binary32 by numpy when it is stored.
"""

import struct

import mpmath
import numpy as np


def _from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


EXPONENT = _from_bits(0xC011C4D23DFAE25E)  # -(1.414 * 3.14159)
ANGLE_DEGREES = _from_bits(0x406FD0A3D70A3D70)  # 1.414 * 180
RADIANS_PER_DEGREE = _from_bits(0x3F91DF46A2506B91)  # 3.1415926535 / 180


def _exp(x):
    with mpmath.workprec(200):
        return float(mpmath.exp(mpmath.mpf(x)))


def _cos(x):
    if x != x or x in (float("inf"), float("-inf")):
        return float("nan")
    with mpmath.workprec(200):
        return float(mpmath.cos(mpmath.mpf(x)))


def _divide(a, b):
    # IEEE division, which Python's / refuses for a zero divisor.
    return float(np.float64(a) / np.float64(b)) if b == 0 else a / b


def coefficients(period):
    """(gain, feedback1, feedback2) for an int32 period, step by step as defined."""
    p = float(period)
    with np.errstate(divide="ignore", invalid="ignore"):
        decay = _exp(_divide(EXPONENT, p)) if p != 0 else 0.0
        angle = _divide(ANGLE_DEGREES, p) * RADIANS_PER_DEGREE
    feedback1 = _cos(angle) * (2.0 * decay)
    feedback2 = -(decay * decay)
    gain = (1.0 - feedback1) - feedback2
    return gain, feedback1, feedback2


def reference(series, period):
    """The filtered series as a new float32 array, separate input and output arrays."""
    x = np.ascontiguousarray(series, dtype=np.float32)
    y = np.empty_like(x)
    n = len(x)
    # Elements 0 and 1 are copied as bits, NaN payloads included.
    y.view(np.uint32)[:2] = x.view(np.uint32)[:2]
    gain, feedback1, feedback2 = coefficients(period)
    with np.errstate(all="ignore"):
        for i in range(2, n):
            s = float(x[i]) + float(x[i - 1])
            s = s * gain
            s = s / 2.0
            s = s + feedback1 * float(y[i - 1])
            s = s + feedback2 * float(y[i - 2])
            y[i] = np.float32(s)
    return y
