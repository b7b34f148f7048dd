#!/usr/bin/python3
"""Writes input_cases.txt: the values and periods a host or a text reader may hand the library,
and what each must become, as plain-text tables that every binding's tests read.

    /usr/bin/python3 generators/input_cases.py [--out DIR]      (DIR: tests/support/generated)

Every expected bit pattern is computed here from the decimal text with exact rational arithmetic
and this file's own rounding; numpy's float64-to-float32 conversion is only a cross-check, and only
where it rounds once. The double-rounding cases are found by a search over the binade [1, 2).
"""

from fractions import Fraction
import os

import numpy as np

import common
import model

FILE_NAME = "input_cases.txt"
VALUE_FIELDS = ("name", "text", "value", "outcome", "bits", "text_outcome", "text_bits")
PERIOD_FIELDS = ("name", "text", "integer", "number", "outcome", "input", "expected")

# (significand bits with the hidden one, exponent bits) of the two formats.
BINARY32 = (24, 8)
BINARY64 = (53, 11)


def round_to(sign, q, fmt):
    """The bits of the binary format nearest to (-1)^sign * q, ties to even, q a non-negative
    Fraction; None where the magnitude rounds past the largest finite value."""
    p, w = fmt
    bias = 2 ** (w - 1) - 1
    top = sign << (p - 1 + w)
    if q == 0:
        return top
    # e = floor(log2 q), from the bit lengths and then corrected by one step at most.
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    assert Fraction(2) ** e <= q < Fraction(2) ** (e + 1)
    quantum = max(e, 1 - bias) - (p - 1)  # the exponent of the last significand bit
    scaled = q / Fraction(2) ** quantum
    n = scaled.numerator // scaled.denominator
    rest = scaled - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    if n == 0:
        return top
    if n < 2 ** (p - 1):  # subnormal, or zero's neighbour
        return top | n
    if n == 2 ** p:  # the carry reached the next binade
        n //= 2
        quantum += 1
    biased = quantum + (p - 1) + bias
    if biased >= 2 ** w - 1:
        return None
    return top | (biased << (p - 1)) | (n - 2 ** (p - 1))


def value_of(bits, fmt):
    """(sign, exact magnitude as a Fraction) of finite bits."""
    p, w = fmt
    bias = 2 ** (w - 1) - 1
    sign = bits >> (p - 1 + w)
    biased = (bits >> (p - 1)) & (2 ** w - 1)
    mantissa = bits & (2 ** (p - 1) - 1)
    assert biased != 2 ** w - 1, "not finite"
    if biased == 0:
        return sign, Fraction(mantissa) * Fraction(2) ** (2 - bias - p)
    return sign, Fraction(mantissa + 2 ** (p - 1)) * Fraction(2) ** (biased - bias - (p - 1))


# The spellings of the non-finite values a text may hold, and the binary64 and binary32 bits each
# becomes: the default quiet NaN of its sign, and the infinities.
SPECIAL = {
    "nan": (0x7FF8000000000000, 0x7FC00000),
    "NaN": (0x7FF8000000000000, 0x7FC00000),
    "-nan": (0xFFF8000000000000, 0xFFC00000),
    "inf": (0x7FF0000000000000, 0x7F800000),
    "Infinity": (0x7FF0000000000000, 0x7F800000),
    "-inf": (0xFFF0000000000000, 0xFF800000),
}


def parse(text):
    """(sign, exact magnitude) of a decimal text."""
    sign = 1 if text.startswith("-") else 0
    return sign, Fraction(text[sign:])


def exact_decimal(sign, q):
    """The exact decimal expansion of a dyadic rational, in scientific notation."""
    k = q.denominator.bit_length() - 1
    assert q.denominator == 2 ** k
    digits = str(q.numerator * 5 ** k)  # q = digits * 10^-k
    exponent = len(digits) - 1 - k
    digits = digits.rstrip("0") or "0"
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return ("-" if sign else "") + mantissa + ("e%+d" % exponent if exponent else "")


def shortest(bits64):
    """The shortest decimal that reads back as this binary64 (Python's repr)."""
    return repr(float(model.from_bits64(bits64)))


def next64(bits64, step):
    return bits64 + step  # finite positive values: adjacent bit patterns are adjacent values


def bits64_of(value):
    """The binary64 bits of an exact dyadic rational that binary64 holds."""
    sign = 1 if value < 0 else 0
    bits = round_to(sign, abs(value), BINARY64)
    assert value_of(bits, BINARY64) == (sign, abs(value)), "not a binary64"
    return bits


def double_rounding_traps():
    """Two decimals in [1, 2) with the fewest digits whose binary32 rounding through binary64
    differs from their direct one: the first rounds to a binary32 midpoint in binary64 and that
    tie goes down to even, while the decimal itself lies above the midpoint; the second lies below
    a midpoint that ties up. Found with integers: x = M * 2^-23, the midpoint m = (2M + 1) * 2^-24,
    and binary64's half-ulp there 2^-53; an n-digit decimal D * 10^-(n-1) lies within it of m when
    the remainder of (2M + 1) * 10^(n-1) modulo 2^24 is within 10^(n-1) / 2^29 of 0 or 2^24.
    Below 14 digits there is none: d - m is then a multiple of 2^-24 * 5^-(n-1), more than the
    half-ulp until 5^(n-1) > 2^29."""
    candidates = np.arange(2 ** 23, 2 ** 24, dtype=np.int64)
    for n in range(14, 18):
        scale = 10 ** (n - 1)
        r = ((2 * candidates + 1) * (scale % 2 ** 24)) % 2 ** 24  # within int64
        # Above the midpoint by less than binary64's half-ulp, below a tie that goes down (M even).
        up = np.nonzero(((2 ** 24 - r) * 2 ** 29 < scale) & (candidates % 2 == 0))[0]
        # Below the midpoint by less than the half-ulp, under a tie that goes up (M odd).
        down = np.nonzero((r > 0) & (r * 2 ** 29 < scale) & (candidates % 2 == 1))[0]
        if up.size and down.size:
            found = []
            for m, above in ((int(candidates[up[0]]), True), (int(candidates[down[0]]), False)):
                d = ((2 * m + 1) * scale) // 2 ** 24 + (1 if above else 0)
                text = str(d)
                found.append(text[0] + "." + text[1:])
            return found
    raise SystemExit("no double-rounding decimal of up to 17 digits in [1, 2)")


def value_cases():
    """(name, text, note): the value a host holds is the text read as binary64, rounded once."""
    largest = value_of(0x7F7FFFFF, BINARY32)[1]
    largest64 = bits64_of(largest)
    overflow = largest + Fraction(2) ** 103  # halfway to 2^128: the least magnitude that overflows
    overflow64 = bits64_of(overflow)
    half_least = Fraction(1, 2 ** 150)  # halfway between zero and the least subnormal
    half64 = bits64_of(half_least)
    up, down = double_rounding_traps()
    return [
        ("ordinary", "1628.75", "a price as a CSV holds it"),
        ("tie_to_even_down", exact_decimal(0, 1 + Fraction(1, 2 ** 24)),
         "1 + 2^-24, halfway between 1 and its successor: ties to even, down to 1"),
        ("tie_to_even_up", exact_decimal(0, 1 + Fraction(3, 2 ** 24)),
         "1 + 3 * 2^-24, halfway: ties to even, up"),
        ("largest", shortest(largest64), "the largest finite binary32"),
        ("largest_below", shortest(next64(largest64, -1)), "its binary64 predecessor"),
        ("largest_above", shortest(next64(largest64, 1)), "its binary64 successor"),
        ("below_overflow", shortest(next64(overflow64, -1)),
         "the binary64 below 2^128 - 2^103: the largest that rounds to a finite binary32"),
        ("overflow", exact_decimal(0, overflow),
         "2^128 - 2^103 exactly, halfway to 2^128: the least that rounds to infinity"),
        ("overflow_decimal", "1e39", "a decimal far beyond binary32's range"),
        ("largest_negative", "-" + shortest(largest64), "the negatives of the edges"),
        ("below_overflow_negative", "-" + shortest(next64(overflow64, -1)), ""),
        ("overflow_negative", exact_decimal(1, overflow), ""),
        ("inf", "inf", "the infinities, as the spellings a text may hold"),
        ("infinity", "Infinity", ""),
        ("inf_negative", "-inf", ""),
        ("nan", "nan", "NaN keeps its sign and becomes the default quiet NaN"),
        ("nan_upper", "NaN", ""),
        ("nan_negative", "-nan", ""),
        ("tiny", "1e-50", "far below the least subnormal: a zero of the value's sign"),
        ("tiny_negative", "-1e-50", ""),
        ("below_half_least", shortest(next64(half64, -1)),
         "the binary64 below 2^-149 / 2: rounds to zero"),
        ("half_least", exact_decimal(0, half_least),
         "2^-149 / 2 exactly, halfway between zero and the least subnormal: ties to even, to zero"),
        ("half_least_negative", exact_decimal(1, half_least), ""),
        ("above_half_least", shortest(next64(half64, 1)),
         "the binary64 above it: rounds up to the least subnormal"),
        ("least_subnormal", shortest(bits64_of(Fraction(1, 2 ** 149))), "2^-149"),
        ("largest_subnormal", shortest(bits64_of(Fraction(2 ** 23 - 1, 2 ** 149))),
         "(2^23 - 1) * 2^-149"),
        ("least_normal", shortest(bits64_of(Fraction(1, 2 ** 126))), "2^-126"),
        ("zero", "0", "the signed zeros"),
        ("zero_negative", "-0", ""),
        ("double_rounding_up", up,
         "just above a binary32 midpoint, which binary64 rounds it to: through binary64 the tie "
         "goes down to even, read directly it goes up"),
        ("double_rounding_down", down,
         "just below a midpoint that binary64 rounds it to: through binary64 the tie goes up, "
         "read directly it goes down"),
        ("missing", "", "an empty field: no value"),
    ]


def outcome(bits32):
    return ("range", "-") if bits32 is None else ("accepted", "%08X" % bits32)


def value_record(name, text):
    if text == "":
        return (name, common.text_field(text), "-", "missing", "-", "missing", "-")
    if text in SPECIAL:
        value, bits = SPECIAL[text]
        return (name, common.text_field(text), "%016X" % value, "accepted", "%08X" % bits, "accepted",
                "%08X" % bits)
    sign, q = parse(text)
    value = round_to(sign, q, BINARY64)
    assert value is not None, text
    host = round_to(*value_of(value, BINARY64), BINARY32)
    direct = round_to(sign, q, BINARY32)
    return (name, common.text_field(text), "%016X" % value) + outcome(host) + outcome(direct)


def cross_check(record):
    """numpy's conversion from binary64 rounds once: it must give the bits the host's value gives,
    and where no double rounding can occur, the text's too."""
    name, text, value, result, bits, text_result, text_bits = record
    if value == "-":
        return
    with np.errstate(over="ignore"):
        f = np.float32(model.from_bits64(int(value, 16)))
    got = model.bits32(f)
    if result == "range":
        assert np.isinf(f) and got & 0x7FFFFFFF == 0x7F800000, name
    else:
        assert got == int(bits, 16), (name, hex(got), bits)
    trap = name.startswith("double_rounding")
    assert ((result, bits) != (text_result, text_bits)) == trap, name
    # Python's float() reads the text correctly rounded: the same binary64 as this file's rounding.
    if text not in SPECIAL:
        assert model.bits64(float(text)) == int(value, 16), name


PERIOD_INPUT = (0x3F800000, 0x40000000, 0x40400000)  # 1, 2, 3


def period_cases():
    """(name, text, note)."""
    return [
        ("int32_min", str(common.INT32_MIN), "the int32 ends: periods like any other"),
        ("int32_max", str(common.INT32_MAX), ""),
        ("below_int32", str(common.INT32_MIN - 1), "one beyond them"),
        ("above_int32", str(common.INT32_MAX + 1), ""),
        ("zero", "0", "period 0: elements 2 on are NaN"),
        ("one", "1", ""),
        ("minus_one", "-1", "a negative period: the filter is unstable, but the period is valid"),
        ("fraction", "1.5", "not an integer"),
        ("exponent", "1e3", "an integer's value written with an exponent: a number, not an integer"),
        ("missing", "", "an empty field: no period"),
    ]


def period_record(name, text):
    if text == "":
        return (name, common.text_field(text), "-", "-", "missing", "-", "-")
    if text.lstrip("-").isdigit():
        p = int(text)
        number = "%016X" % bits64_of(Fraction(p))
        if not common.INT32_MIN <= p <= common.INT32_MAX:
            return (name, common.text_field(text), text, number, "range", "-", "-")
        expected = model.filter_bits(list(PERIOD_INPUT), p)
        return (name, common.text_field(text), text, number, "accepted", common.hex32(PERIOD_INPUT), common.hex32(expected))
    sign, q = parse(text)
    return (name, common.text_field(text), "-", "%016X" % round_to(sign, q, BINARY64), "type", "-", "-")


def main():
    out = common.out_dir(os.path.join("tests", "support", "generated"), __doc__)
    values, value_notes = [], []
    for name, text, note in value_cases():
        record = value_record(name, text)
        cross_check(record)
        values.append(record)
        value_notes.append(note)
    periods, period_notes = [], []
    for name, text, note in period_cases():
        periods.append(period_record(name, text))
        period_notes.append(note)

    lines = [common.stamp(__file__, "#"), "#"] + common.comment_lines("""\
Input cases: values and periods as a CSV field holds them and as a host holds them, and what
the library's interfaces must make of each. The rule for a value: it rounds to the nearest
binary32, ties to even. NaN and the infinities are accepted (NaN keeps its sign and becomes the
quiet NaN 7FC00000 or FFC00000); a value that rounds to zero or to a subnormal is that zero (its
sign kept) or subnormal; only a finite value whose rounding overflows is refused. A period is an
integer in the int32 range, written without a fraction or an exponent.

""" + common.TABLE_FORMAT.replace("Text (none here)", "Text") + """

The fields of a value record:
  name           the case's name
  text           the field as a CSV holds it ("%" is the empty field)
  value          the binary64 a host holds: the text read correctly rounded; "-" for no value
  outcome        for that binary64: accepted (it becomes bits), range (a finite value that rounds
                 to a binary32 infinity: refused) or missing (no value: refused)
  bits           the binary32 bits of an accepted value, "-" otherwise
  text_outcome   outcome and bits for the text rounded once, straight from its decimal value, as a
  text_bits      reader of text must; they differ from the two above only at double_rounding_*

The fields of a period record:
  name           the case's name
  text           the field as a CSV holds it
  integer        the integer a host holds, "-" where the text is not an integer
  number         the binary64 the text denotes (a host's floating-point number), "-" for none
  outcome        accepted, range (an integer outside int32), type (not an integer: a fraction or
                 an exponent) or missing (no value)
  input          an accepted period's series, the binary32 bits of 1, 2, 3
  expected       the filter's output bits for it; from element 2 on any NaN matches any NaN""")
    lines.append("")
    lines.extend(common.table_lines("values", VALUE_FIELDS, values, value_notes))
    lines.append("")
    lines.extend(common.table_lines("periods", PERIOD_FIELDS, periods, period_notes))
    common.write(os.path.join(out, FILE_NAME), "\n".join(lines) + "\n")
    print("%d value cases, %d period cases" % (len(values), len(periods)))


if __name__ == "__main__":
    main()
