"""The model's coefficient bits (gain, feedback1, feedback2) for periods 1 to N, as little-endian
uint64 triples, for the JavaScript benchmark's count of periods where Math.exp and Math.cos give
other bits.   /usr/bin/python3 coefficients.py N OUTPUT"""
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../generators"))
import model  # noqa: E402


def chunk(bounds):
    lo, hi = bounds
    return [model.coefficients(p).bits() for p in range(lo, hi)]


if __name__ == "__main__":
    n, output = int(sys.argv[1]), sys.argv[2]
    step = 5000
    with Pool() as pool:
        parts = pool.map(chunk, [(lo, min(lo + step, n + 1)) for lo in range(1, n + 1, step)])
    np.array([t for part in parts for t in part], dtype="<u8").tofile(output)
