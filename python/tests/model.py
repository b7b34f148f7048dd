"""The independent model of the filter, for checking the library bit for bit.

It is the project's one model, generators/model.py: numpy binary64 steps in the defined order,
exp and cos from mpmath rounded once, nothing taken from the library under test.
"""

import importlib.util
from pathlib import Path

import numpy as np

_PATH = Path(__file__).resolve().parents[2] / "generators" / "model.py"
_spec = importlib.util.spec_from_file_location("quorvel_golden_model", _PATH)
golden = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(golden)


def reference(series, period):
    """The filtered series as a new float32 array, separate input and output arrays."""
    x = np.ascontiguousarray(series, dtype=np.float32)
    bits = golden.filter_bits(x.view(np.uint32).tolist(), period)
    return np.array(bits, dtype=np.uint32).view(np.float32)
