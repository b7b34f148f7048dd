"""What the tests share: bit comparison, the independent model and the golden vectors."""

import re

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


def golden_cases():
    """The golden vectors with separate arrays, as (name, input, period, expected) from the
    generated C++ table: the Python package has no in-place call."""
    text = (REPO / "tests" / "support" / "generated" / "golden.inc").read_text()
    arrays = {
        name: from_bits([int(word, 16) for word in re.findall(r"0x([0-9A-F]+)", body)])
        for name, body in re.findall(r"constexpr std::uint32_t (\w+)\[\d+\] = \{(.*?)\};", text, re.S)
    }
    cases = []
    for series, source, period, count, in_place, expected in re.findall(
            r'\{"(\w+)", (\w+), (-?\d+), (\d+), (true|false), (?:true|false), (\w+)\}', text):
        if in_place == "false":
            count = int(count)
            cases.append((series, arrays[source][:count], int(period), arrays[expected][:count]))
    assert len(cases) > 100, "golden.inc no longer has the layout this parser reads"
    return cases
