import os
from pathlib import Path

import pytest

import quorvel

# The source tree, for the data files, the README and the project() line; the package under test
# is the installed one (see test_package.py), never this tree's python/quorvel.
REPO = Path(os.environ.get("QUORVEL_SOURCE", Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="session")
def library():
    """The library under test: what quorvel.load() finds, the wheel's own copy when installed."""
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
