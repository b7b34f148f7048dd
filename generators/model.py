"""Independent model of the filter, for golden vectors and fixture searches.

Coefficients: every binary64 operation in numpy float64, exp and cos evaluated with mpmath at high
precision and rounded once, to nearest, to binary64 (what a correctly rounded libm returns).
Recursion: numpy float64 operations in the defined order, each output rounded to binary32 when it
is stored. Nothing here comes from the library under test.
"""

from fractions import Fraction
import math

import mpmath
import numpy as np

f64 = np.float64
f32 = np.float32


def from_bits64(b):
    return np.array([b], dtype=np.uint64).view(np.float64)[0]


def bits64(x):
    return int(np.array([x], dtype=np.float64).view(np.uint64)[0])


def bits32(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def from_bits32(b):
    return np.array([b], dtype=np.uint32).view(np.float32)[0]


EXPONENT = from_bits64(0xC011C4D23DFAE25E)  # -(1.414 * 3.14159) evaluated in binary64
ANGLE_DEGREES = from_bits64(0x406FD0A3D70A3D70)  # 1.414 * 180 evaluated in binary64
RADIANS_PER_DEGREE = from_bits64(0x3F91DF46A2506B91)  # 3.1415926535 / 180 evaluated in binary64

# Look-alike constants a careless implementation might use instead.
EXPONENT_DECIMAL = from_bits64(0xC011C4D23DFAE25F)  # the decimal -4.44220826
ANGLE_DEGREES_DECIMAL = from_bits64(0x406FD0A3D70A3D71)  # the decimal 254.52
RADIANS_PER_DEGREE_PI = f64(math.pi) / f64(180.0)  # pi / 180

_PREC = 320


def _nearest_double(x):
    """Rounds an mpf to the nearest binary64, ties to even, subnormals included.

    float(mpf) rounds as the mpmath context says; an exact fraction makes it independent of that
    setting: int / int in Python is correctly rounded.
    """
    man, exp = x.man, x.exp
    sign = -1 if x < 0 else 1
    man = abs(int(man))
    frac = Fraction(man) * (Fraction(2) ** exp)
    return f64(sign * float(frac))


def _correctly_rounded(fn, x):
    x = float(x)
    if math.isnan(x):
        return f64(math.nan)
    with mpmath.workprec(_PREC):
        y = fn(mpmath.mpf(x))
        r1 = _nearest_double(y)
    # A second, wider evaluation must round the same way, or the first was too close to a midpoint.
    with mpmath.workprec(2 * _PREC):
        r2 = _nearest_double(fn(mpmath.mpf(x)))
    assert bits64(r1) == bits64(r2), (fn, x)
    return r1


def cr_exp(x):
    x = float(x)
    if math.isinf(x):
        return f64(0.0) if x < 0 else f64(math.inf)
    if x == 0.0:
        return f64(1.0)
    return _correctly_rounded(mpmath.exp, x)


def cr_cos(x):
    x = float(x)
    if math.isinf(x) or math.isnan(x):
        return f64(math.nan)
    if x == 0.0:
        return f64(1.0)
    return _correctly_rounded(mpmath.cos, x)


def libm_exp(x):
    """The platform's exp (glibc here), for finding the periods where the two disagree."""
    x = float(x)
    return f64(math.exp(x)) if not math.isinf(x) else cr_exp(x)


def libm_cos(x):
    x = float(x)
    return f64(math.cos(x)) if math.isfinite(x) else f64(math.nan)


class Coefficients:
    def __init__(self, gain, feedback1, feedback2, decay=None, angle=None):
        self.gain = f64(gain)
        self.feedback1 = f64(feedback1)
        self.feedback2 = f64(feedback2)
        self.decay = decay
        self.angle = angle

    def bits(self):
        return bits64(self.gain), bits64(self.feedback1), bits64(self.feedback2)


def coefficients(period, exp_fn=cr_exp, cos_fn=cr_cos, exponent=EXPONENT,
                 angle_degrees=ANGLE_DEGREES, radians_per_degree=RADIANS_PER_DEGREE):
    """Each line one binary64 operation rounded to nearest, in the defined order."""
    with np.errstate(all="ignore"):
        p = f64(period)  # exact: every int32 is a binary64
        decay = exp_fn(exponent / p)
        angle = (angle_degrees / p) * radians_per_degree
        feedback1 = cos_fn(angle) * (f64(2.0) * decay)
        feedback2 = -(decay * decay)
        gain = (f64(1.0) - feedback1) - feedback2
    return Coefficients(gain, feedback1, feedback2, decay, angle)


def run(memory, in_off, out_off, count, c):
    """The recursion over one float32 buffer holding both arrays, so that in-place and overlapping
    calls read exactly what the defined order reads. Elements 0 and 1 move as bits."""
    mem = memory.view(np.uint32)
    memf = memory
    with np.errstate(all="ignore"):
        for i in range(count):
            if i < 2:
                mem[out_off + i] = mem[in_off + i]
                continue
            s = f64(memf[in_off + i]) + f64(memf[in_off + i - 1])
            s = s * c.gain
            s = s / f64(2.0)
            s = s + (c.feedback1 * f64(memf[out_off + i - 1]))
            s = s + (c.feedback2 * f64(memf[out_off + i - 2]))
            memf[out_off + i] = f32(s)


def filter_bits(input_bits, period, count=None, in_place=False, c=None):
    """Output bits for separate arrays or for output == input."""
    n = len(input_bits) if count is None else count
    c = coefficients(period) if c is None else c
    if in_place:
        buf = np.array(input_bits, dtype=np.uint32).view(np.float32).copy()
        run(buf, 0, 0, n, c)
        return [int(b) for b in buf.view(np.uint32)[:n]]
    buf = np.zeros(2 * len(input_bits), dtype=np.uint32)
    buf[: len(input_bits)] = input_bits
    f = buf.view(np.float32)
    run(f, 0, len(input_bits), n, c)
    return [int(b) for b in buf[len(input_bits): len(input_bits) + n]]
