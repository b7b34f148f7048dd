"""What quorvel must print, worked out without it: the CSV read by Python's csv module, each field
rounded to binary32 from its exact decimal value, the filter from the project's independent model
(generators/model.py), and every number written as the shortest text that reads back as the same
binary32, in the C++ rule for it (fixed or scientific, whichever is shorter, fixed on a tie).

    expected_text.py INPUT.csv OUTPUT.csv [COLUMN,... [PERIOD,...]]   writes the expected output
"""
import csv
import importlib.util
import io
import sys
from fractions import Fraction
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
csv.field_size_limit(1 << 30)  # a time or a price may be as long as it likes

_spec = importlib.util.spec_from_file_location("quorvel_model", ROOT / "generators" / "model.py")
model = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model)


def binary32(text):
    """The binary32 nearest to a decimal, ties to even, without a detour through binary64; NaN and
    the infinities by name, in any case, NaN as the quiet NaN of its sign."""
    word = text.lstrip("+-").lower()
    if word in ("nan", "inf", "infinity") and len(text) - len(word) <= 1:
        bits = (0x7FC00000 if word == "nan" else 0x7F800000) | (0x80000000 if text[0] == "-" else 0)
        return np.array([bits], np.uint32).view(np.float32)[0]
    exact = Fraction(text)
    if abs(exact) >= 2**128 - 2**103:  # at or past the midpoint above the largest binary32
        return np.float32(np.inf if exact > 0 else -np.inf)
    with np.errstate(over="ignore"):
        near = np.float32(float(exact))
        candidates = [np.nextafter(near, np.float32(-np.inf)), near, np.nextafter(near, np.float32(np.inf))]
    candidates = [c for c in candidates if np.isfinite(c)]
    best = min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact), int(c.view(np.uint32)) & 1))
    if best == 0 and text.lstrip().startswith("-"):
        best = np.float32(-0.0)
    return best


def double_rounded(text):
    """What a conversion through binary64 gives: the fault the exact conversion avoids."""
    with np.errstate(over="ignore"):
        return np.float32(float(text))


def shortest(value):
    """The shortest text that reads back as the same binary32."""
    value = np.float32(value)
    if np.isnan(value):
        return "nan"
    if np.isinf(value):
        return "-inf" if value < 0 else "inf"
    sign = "-" if np.signbit(value) else ""
    if value == 0:
        return sign + "0"
    # The shortest digits that round-trip, and the decimal exponent of the first one.
    mantissa, exponent = np.format_float_scientific(abs(value), unique=True, trim="-").split("e")
    digits = mantissa.replace(".", "")
    exponent = int(exponent)
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += "e" + ("-" if exponent < 0 else "+") + f"{abs(exponent):02d}"
    if exponent >= len(digits) - 1:
        fixed = str(int(Fraction(float(abs(value)))))  # a whole number is written out exactly
    elif exponent >= 0:
        fixed = digits[: exponent + 1] + "." + digits[exponent + 1:]
    else:
        fixed = "0." + "0" * (-exponent - 1) + digits
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def filtered(values, period):
    bits = np.array(values, dtype=np.float32).view(np.uint32).tolist()
    return np.array(model.filter_bits(bits, period), dtype=np.uint32).view(np.float32)


def expected(data, columns=None, periods=(20,)):
    """The output for the CSV bytes in data, as bytes."""
    text = data.decode("utf-8-sig")
    rows = [row for row in csv.reader(io.StringIO(text, newline=""))]
    while rows and not rows[-1]:
        rows.pop()
    header, rows = rows[0], rows[1:]
    columns = columns or [header[1]]
    out = [header[0]]
    series = []
    for name in columns:
        values = [binary32(row[header.index(name)]) for row in rows]
        series.append(values)
        series.extend(filtered(values, p) for p in periods)
        out.append(name)
        out.extend(f"{name}_{p}" for p in periods)
    lines = [",".join(out)]
    for i, row in enumerate(rows):
        lines.append(",".join([row[0]] + [shortest(s[i]) for s in series]))
    return ("\n".join(lines) + "\n").encode()


if __name__ == "__main__":
    source, target = sys.argv[1], sys.argv[2]
    columns = sys.argv[3].split(",") if len(sys.argv) > 3 else None
    periods = [int(p) for p in sys.argv[4].split(",")] if len(sys.argv) > 4 else [20]
    Path(target).write_bytes(expected(Path(source).read_bytes(), columns, periods))
