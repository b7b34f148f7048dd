#!/usr/bin/python3
"""Writes fixtures.txt: short inputs on which the defined evaluation and a plausible wrong one store
different binary32 outputs, found by a seeded search, as a plain-text table.

    /usr/bin/python3 generators/fixtures.py [--out DIR]      (DIR: tests/support/generated)

A wrong order of operations changes an output only about once in 10^9 random elements, so the
search also builds inputs that cancel: the last output is a small residual of large terms, which
brings the low bits of the binary64 intermediates up into the binary32 result. Every fixture kept
is recomputed one element at a time (fused products in exact rational arithmetic) and must differ.
The search is seeded, so a rerun writes the same table; it prints each fixture and where its two
outputs differ. The fixtures for the periods where glibc's exp misrounds come from this machine's
glibc (through Python's math module): on a glibc that rounds them correctly the search finds none
and fails.
"""

from fractions import Fraction
import os
import textwrap

import numpy as np

import common
import model

FILE_NAME = "fixtures.txt"
FIELDS = ("name", "wrong", "period", "count", "input", "expected", "wrong_output", "coefficients",
          "wrong_coefficients")
MAX_COUNT = 8

f64 = np.float64

# Recursion variants: (name, C++ enumerator, what it does wrong). The name is what the table's
# wrong field holds; each test maps it to its own enumeration.
RECURSIONS = [
    ("defined", "kDefined", "the defined order"),
    ("fma_both", "kFmaBoth", "both feedback products fused with their additions"),
    ("fma_feedback1", "kFmaFeedback1", "feedback1 * output[i-1] fused with its addition"),
    ("fma_feedback2", "kFmaFeedback2", "feedback2 * output[i-2] fused with its addition"),
    ("feedback_order", "kFeedbackOrder", "feedback2 term added before the feedback1 term"),
    ("feedback_grouped", "kFeedbackGrouped", "the two feedback terms summed first"),
    ("binary64_state", "kBinary64State", "previous outputs carried in binary64, not as stored"),
    ("gain_distributed", "kGainDistributed", "gain * x0 + gain * x1 instead of gain * (x0 + x1)"),
]

# s * (gain / 2) and (s / 2) * gain are not here: halving is exact in binary64 unless the result is
# subnormal, and (input[i] + input[i-1]) * gain never comes near 2^-1022 for binary32 inputs and the
# gains of int32 periods, so both equal (s * gain) / 2 bit for bit and no input tells them apart.

# Coefficient variants: wrong constants, or the platform's exp and cos.
COEFFICIENTS = [
    ("exponent_decimal", "the decimal -4.44220826 (0xC011C4D23DFAE25F) as exponent constant",
     dict(exponent=model.EXPONENT_DECIMAL)),
    ("angle_decimal", "the decimal 254.52 (0x406FD0A3D70A3D71) as angle numerator",
     dict(angle_degrees=model.ANGLE_DEGREES_DECIMAL)),
    ("radians_pi", "pi / 180 (0x3F91DF46A2529D39) as degrees-to-radians factor",
     dict(radians_per_degree=model.RADIANS_PER_DEGREE_PI)),
]


def gain_regrouped(period):
    """The defined coefficients, but gain = 1 - (feedback1 + feedback2)."""
    c = model.coefficients(period)
    return model.Coefficients(f64(1.0) - (c.feedback1 + c.feedback2), c.feedback1, c.feedback2)


# ---- vectorised evaluation for the search (rows are candidates) ----

def _split(a):
    c = a * f64(134217729.0)
    hi = c - (c - a)
    return hi, a - hi


def _fma_approx(a, b, c):
    """a * b + c with one rounding, nearly always; the kept fixtures are rechecked exactly."""
    p = a * b
    ah, al = _split(a)
    bh, bl = _split(b)
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl
    s = p + c
    bb = s - p
    t = (p - (s - bb)) + (c - bb)
    return s + (t + e)


def _step(variant, x0, x1, y1, y2, c, fma):
    """One step of the recursion, right or in the named wrong way, on scalars or numpy arrays."""
    g, f1, f2 = c.gain, c.feedback1, c.feedback2
    if variant == "half_gain":
        t = (x0 + x1) * (g / f64(2.0))
    elif variant == "halve_first":
        t = ((x0 + x1) / f64(2.0)) * g
    elif variant == "gain_distributed":
        t = ((g * x0) + (g * x1)) / f64(2.0)
    else:
        t = ((x0 + x1) * g) / f64(2.0)
    if variant == "fma_both":
        return fma(f2, y2, fma(f1, y1, t))
    if variant == "fma_feedback1":
        return fma(f1, y1, t) + (f2 * y2)
    if variant == "fma_feedback2":
        return fma(f2, y2, t + (f1 * y1))
    if variant == "feedback_order":
        return (t + (f2 * y2)) + (f1 * y1)
    if variant == "feedback_grouped":
        return t + ((f1 * y1) + (f2 * y2))
    return (t + (f1 * y1)) + (f2 * y2)


def run_batch(x, c, variant):
    n = x.shape[1]
    y = np.empty_like(x)
    y[:, :2] = x[:, :2]
    wide = y[:, :2].astype(np.float64)  # binary64 state for the binary64_state variant
    with np.errstate(all="ignore"):
        for i in range(2, n):
            x0 = x[:, i].astype(np.float64)
            x1 = x[:, i - 1].astype(np.float64)
            y1 = y[:, i - 1].astype(np.float64)
            y2 = y[:, i - 2].astype(np.float64)
            if variant == "binary64_state":
                y1, y2 = wide[:, -1], wide[:, -2]
            s = _step(variant, x0, x1, y1, y2, c, _fma_approx)
            y[:, i] = s.astype(np.float32)
            wide = np.column_stack([wide[:, -1], s])
    return y


# ---- exact scalar evaluation for checking what is kept ----

def _fma_exact(a, b, c):
    return f64(float(Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c))))


def run_exact(x_bits, c, variant):
    x = [np.float32(v) for v in np.array(x_bits, dtype=np.uint32).view(np.float32)]
    y = list(x[:2])
    wide = [f64(v) for v in y]
    for i in range(2, len(x)):
        x0, x1 = f64(x[i]), f64(x[i - 1])
        y1, y2 = (wide[-1], wide[-2]) if variant == "binary64_state" else (f64(y[-1]), f64(y[-2]))
        s = _step(variant, x0, x1, y1, y2, c, _fma_exact)
        y.append(np.float32(s))
        wide.append(s)
    return [model.bits32(v) for v in y]


# ---- candidate inputs ----

def candidates(rng, c, n, rows, kind):
    if kind == "prices":
        steps = rng.normal(0.0, 2.0, size=(rows, n))
        x = 100.0 + np.cumsum(steps, axis=1)
        return x.astype(np.float32)
    x = (rng.uniform(0.5, 1.0, size=(rows, n)) * 2.0 ** rng.integers(0, 24, size=(rows, 1))
         * rng.choice([-1.0, 1.0], size=(rows, n))).astype(np.float32)
    # Choose the last input so that the last output nearly cancels, then nudge it by a few ulps.
    y = run_batch(x, c, "defined").astype(np.float64)
    with np.errstate(all="ignore"):
        fb = c.feedback1 * y[:, n - 2] + c.feedback2 * y[:, n - 3]
        want = -fb * 2.0 / c.gain - x[:, n - 2].astype(np.float64)
    last = want.astype(np.float32)
    nudge = rng.integers(-64, 65, size=rows).astype(np.int64)
    bits = last.view(np.int32).astype(np.int64) + nudge
    x[:, n - 1] = bits.astype(np.int32).view(np.float32)
    return x


def find(rng, period_choices, right_c, wrong_c, wrong_variant, what):
    for attempt in range(400):
        period = int(period_choices[attempt % len(period_choices)])
        rc = right_c(period)
        wc = wrong_c(period)
        for n in range(3, MAX_COUNT + 1):
            for kind in ("prices", "cancel"):
                x = candidates(rng, rc, n, 4000, kind)
                if not np.all(np.isfinite(x)):
                    x = x[np.all(np.isfinite(x), axis=1)]
                right = run_batch(x, rc, "defined")
                wrong = run_batch(x, wc, wrong_variant)
                ok = np.all(np.isfinite(right), axis=1)
                diff = np.any(right.view(np.uint32) != wrong.view(np.uint32), axis=1) & ok
                for row in np.nonzero(diff)[0][:4]:
                    xb = [int(v) for v in x[row].view(np.uint32)]
                    r = run_exact(xb, rc, "defined")
                    w = run_exact(xb, wc, wrong_variant)
                    # The defined evaluation here must agree with the golden model's.
                    assert r == model.filter_bits(xb, period, c=rc), what
                    if r != w:
                        return period, xb, r, w, rc, wc
    raise SystemExit("no fixture found for " + what)


def main():
    out = common.out_dir(os.path.join("tests", "support", "generated"), __doc__)
    rng = np.random.default_rng(20261222)
    typical = [20, 14, 50, 3, 200, 7, 100, 2, 30, 9]
    fixtures = []
    cr = model.coefficients
    for name, enum, what in RECURSIONS[1:]:
        f = find(rng, typical, cr, cr, name, name)
        fixtures.append((name, enum, what) + f)
    for name, what, kw in COEFFICIENTS:
        f = find(rng, typical, cr, lambda p, kw=kw: model.coefficients(p, **kw), "defined", name)
        fixtures.append((name, "kDefined", what) + f)
    # The platform's exponential and cosine where they misround: fixtures for the math-sensitive
    # periods, so that a misrounded coefficient shows in the output bits.
    for p in common.hard_periods("glibc-exp"):
        f = find(rng, [p], cr,
                 lambda q: model.coefficients(q, exp_fn=model.libm_exp, cos_fn=model.libm_cos),
                 "defined", "glibc at %d" % p)
        fixtures.append(("glibc_math_%d" % p if p > 0 else "glibc_math_m%d" % -p, "kDefined",
                         "glibc's exp/cos at period %d" % p) + f)

    # gain as 1 - (feedback1 + feedback2): the same binary64 value at most periods, so the search
    # runs at the few typical ones where it is not. Last, so that the fixtures above stay as found.
    regrouped = [p for p in range(2, 201) if gain_regrouped(p).gain != cr(p).gain]
    f = find(rng, regrouped, cr, gain_regrouped, "defined", "gain_reassociated")
    fixtures.append(("gain_reassociated", "kDefined", "gain as 1 - (feedback1 + feedback2)") + f)

    lines = [common.stamp(__file__, "#"), "#"] + common.comment_lines("""\
Fixtures: short inputs on which the defined evaluation and one plausible wrong one store different
binary32 outputs, each record after a comment saying what its wrong evaluation does.

""" + common.TABLE_FORMAT + """

The fields of a fixture record:
  name                the fixture's name
  wrong               the wrong recursion, or defined where the fault is in the
                      coefficients: """ + "\n                      ".join(
        textwrap.wrap(", ".join(r[0] for r in RECURSIONS), 62)) + """
  period              the period, an int32
  count               the elements, at most %d; the lists hold this many each
  input               the input's binary32 bits
  expected            the defined output's binary32 bits
  wrong_output        the wrong evaluation's binary32 bits
  coefficients        gain, feedback1 and feedback2 as defined, binary64 bits
  wrong_coefficients  those of the wrong evaluation""" % MAX_COUNT)
    records, notes = [], []
    txt = ["%-20s %-11s %5s  %-40s %s" % ("fixture", "period", "count", "input (binary32 bits)",
                                           "defined vs wrong output where they differ")]
    enum_names = {enum: name for name, enum, _ in RECURSIONS}
    for name, enum, what, period, xb, r, w, rc, wc in fixtures:
        n = len(xb)
        hc = lambda c: ",".join("%016X" % b for b in c.bits())
        records.append((name, enum_names[enum], str(period), str(n), common.hex32(xb),
                        common.hex32(r), common.hex32(w), hc(rc), hc(wc)))
        notes.append(what)
        where = [i for i in range(n) if r[i] != w[i]]
        txt.append("%-20s %-11d %5d  %s  differ at %s: %s" % (
            name, period, n, " ".join("%08X" % b for b in xb), where,
            ", ".join("%08X vs %08X" % (r[i], w[i]) for i in where)))
    print("\n".join(txt))
    lines.append("")
    lines.extend(common.table_lines("fixtures", FIELDS, records, notes))
    common.write(os.path.join(out, FILE_NAME), "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
