import sys
from pathlib import Path

import pytest

# The package from this checkout, not an installed one.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import quorvel  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def library():
    """The library under test: QUORVEL_LIBRARY if set, else what quorvel.load() finds."""
    try:
        return quorvel.load()
    except OSError as error:
        pytest.fail(f"{error}")


@pytest.fixture(scope="session")
def dax():
    """The DAX closes of the bundled sample data, as float32."""
    import numpy as np

    table = np.genfromtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", names=True)
    return np.ascontiguousarray(table["DAX"], dtype=np.float32)
