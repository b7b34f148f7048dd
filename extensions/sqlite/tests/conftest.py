"""What the extension's tests share: the golden vectors, the core library as the reference, and a
connection with the extension loaded. CTest gives the paths in the environment."""

import ctypes
import os
import sqlite3
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[3]
MODULE = Path(os.environ["QUORVEL_SQLITE_MODULE"])  # the built quorvel.so
CORE = ctypes.CDLL(os.environ["QUORVEL_CORE_LIBRARY"])  # libQuorvel.so, held to the golden vectors
CORE.Quorvel.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
CORE.Quorvel.restype = None

# The vectors generators/golden.py writes; it changes only with its list of cases.
KNOWN_GOLDEN_VECTORS = 589


def golden():
    """golden.txt's vectors as dicts of series, period, in_place and input/expected float32 arrays;
    the reader checks the declared count and the fields (the format is at the top of the file)."""
    lines = (REPO / "tests" / "support" / "generated" / "golden.txt").read_text().splitlines()
    declared, fields, records = None, None, []
    for number, line in enumerate(lines, 1):
        if not line or line.startswith("#"):
            continue
        words = line.split(" ")
        if words[0] == "table":
            declared = int(words[2])
        elif words[0] == "fields":
            fields = words[1:]
        else:
            if len(words) != len(fields):
                raise ValueError(f"golden.txt:{number}: {len(words)} fields, not {len(fields)}")
            r = dict(zip(fields, words))
            as32 = lambda text: np.array([int(w, 16) for w in text.split(",")], np.uint32).view(np.float32)
            records.append({"series": r["series"], "period": int(r["period"]),
                            "in_place": r["in_place"] == "1",
                            "input": as32(r["input"]), "expected": as32(r["expected"])})
    assert declared == len(records) == KNOWN_GOLDEN_VECTORS
    return records


def core(series, period):
    """The core call with separate arrays: the bits a stream must give."""
    x = np.ascontiguousarray(series, np.float32)
    out = np.empty_like(x)
    CORE.Quorvel(x.ctypes.data, period, len(x), out.ctypes.data)
    return out


def expected(vector):
    """A golden vector's bits for separate arrays: its own, or the core's where it was in place."""
    return core(vector["input"], vector["period"]) if vector["in_place"] else vector["expected"]


def assert_same_bits(got, want, what):
    """Elements 0 and 1 bit for bit, NaN payloads included; later elements the same bits or both
    NaN (a computed NaN's payload is the hardware's)."""
    got, want = np.asarray(got, np.float32), np.asarray(want, np.float32)
    assert got.shape == want.shape, what
    g, w = got.view(np.uint32), want.view(np.uint32)
    differ = g != w
    differ[2:] &= ~(np.isnan(got[2:]) & np.isnan(want[2:]))
    if differ.any():
        i = int(np.argmax(differ))
        pytest.fail(f"{what}: {int(differ.sum())} outputs differ; first {i}: {g[i]:08X}, want {w[i]:08X}")


@pytest.fixture
def db():
    connection = sqlite3.connect(":memory:")
    connection.enable_load_extension(True)
    connection.load_extension(str(MODULE.with_suffix("")))  # by its name, as .load takes it
    connection.enable_load_extension(False)
    yield connection
    connection.close()
