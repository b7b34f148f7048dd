"""What the tests share: bit comparison, the independent model and the golden vectors."""

import numpy as np
import pytest

import model  # generators/model.py, on the path through pytest's pythonpath setting

from conftest import REPO


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def from_bits(values):
    return np.array(values, dtype=np.uint32).view(np.float32)


def assert_same_bits(got, want):
    """Elements 0 and 1 of each series must match bit for bit, NaN payloads included; later
    elements must have the same bits, or both be NaN (a computed NaN's payload is the hardware's).
    Series run along the last axis."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == np.float32 and got.shape == want.shape
    g, w = bits(got), bits(want)
    head = (slice(None),) * (got.ndim - 1)
    assert g[head + (slice(0, 2),)].tolist() == w[head + (slice(0, 2),)].tolist()
    tail = head + (slice(2, None),)
    both_nan = np.isnan(got[tail]) & np.isnan(want[tail])
    differ = np.argwhere((g[tail] != w[tail]) & ~both_nan)
    if differ.size:
        i = tuple(differ[0][:-1]) + (differ[0][-1] + 2,)
        pytest.fail(f"{len(differ)} elements differ; first {i}: 0x{g[i]:08X}, model 0x{w[i]:08X}")


def reference(series, period):
    """The model's filter of a 1-D series, with separate input and output arrays."""
    x = np.ascontiguousarray(series, dtype=np.float32)
    return from_bits(model.filter_bits(x.view(np.uint32).tolist(), period))


def read_tables(name):
    """The plain-text tables of tests/support/generated/<name> (the format is described at the top
    of each file), as {table: (declared count, [record as {field: text}])}. A file that does not
    follow the format fails, naming the line."""
    path = REPO / "tests" / "support" / "generated" / name
    tables = {}
    current = None

    def complete():
        if current is not None and len(current[1]) != current[0]:
            raise ValueError(f"{name}: a table declares {current[0]} records but holds {len(current[1])}")

    lines = path.read_text().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    number = 0
    while number < len(lines):
        line = lines[number]
        number += 1
        where = f"{name}:{number}"
        if not line or line.startswith("#"):
            continue
        words = line.split(" ")
        if words[0] == "table":
            complete()
            if len(words) != 3 or not words[2].isdigit():
                raise ValueError(f'{where}: not "table <name> <records>"')
            if words[1] in tables:
                raise ValueError(f"{where}: a second table {words[1]}")
            if number >= len(lines) or not lines[number].startswith("fields "):
                raise ValueError(f"{where}: no fields line after the table line")
            fields = lines[number][len("fields "):].split(" ")
            number += 1
            current = tables[words[1]] = (int(words[2]), [])
            continue
        if current is None:
            raise ValueError(f"{where}: a record before the first table line")
        if len(words) != len(fields) or "" in words:
            raise ValueError(f"{where}: {len(words)} fields where the table has {len(fields)}")
        current[1].append(dict(zip(fields, words)))
    complete()
    return tables


def _flag(text):
    if text not in ("0", "1"):
        raise ValueError(f"{text!r} is not a flag")
    return text == "1"


def _bits32(text):
    words = text.split(",")
    if any(len(w) != 8 for w in words):
        raise ValueError(f"{text[:40]!r}...: not 8 hex digits a value")
    return from_bits([int(w, 16) for w in words])


# The vectors generators/golden.py writes; it changes only with its list of cases.
KNOWN_GOLDEN_VECTORS = 589


def golden_cases():
    """The golden table's declared count and its vectors, as (series, input, period, in_place,
    expected) with float32 arrays."""
    declared, records = read_tables("golden.txt")["golden"]
    cases = []
    for r in records:
        source, expected = _bits32(r["input"]), _bits32(r["expected"])
        if not len(source) == len(expected) == int(r["count"]):
            raise ValueError(f"golden.txt: count, input and expected of {r['series']} at {r['period']} disagree")
        cases.append((r["series"], source, int(r["period"]), _flag(r["in_place"]), expected))
    return declared, cases


# The cases generators/input_cases.py writes; they change only with its lists of cases.
KNOWN_VALUE_CASES = 32
KNOWN_PERIOD_CASES = 10


def _field(text, parse):
    return None if text == "-" else parse(text)


def input_cases():
    """input_cases.txt's two tables, as {table: (declared count, records)}: each value record a dict
    of name, value (the host's float, None for none), outcome and bits (an int, None for none);
    each period record name, integer (an int or None), number (a float or None), outcome, input
    and expected (float32 arrays or None)."""
    tables = read_tables("input_cases.txt")
    declared, records = tables["values"]
    values = [{"name": r["name"],
               "value": _field(r["value"], lambda t: float(np.array([int(t, 16)], np.uint64).view(np.float64)[0])),
               "outcome": r["outcome"],
               "bits": _field(r["bits"], lambda t: int(t, 16))} for r in records]
    result = {"values": (declared, values)}
    declared, records = tables["periods"]
    periods = [{"name": r["name"],
                "integer": _field(r["integer"], int),
                "number": _field(r["number"], lambda t: float(np.array([int(t, 16)], np.uint64).view(np.float64)[0])),
                "outcome": r["outcome"],
                "input": _field(r["input"], _bits32),
                "expected": _field(r["expected"], _bits32)} for r in records]
    result["periods"] = (declared, periods)
    return result
