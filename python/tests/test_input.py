"""What the library does not check, the package refuses, saying what it was given."""

import datetime
import decimal

import numpy as np
import pandas as pd
import pytest

import quorvel


def words(*parts):
    return parts


@pytest.mark.parametrize(
    "series, error, says",
    [
        # Not real numbers: nothing is converted silently.
        ([True, False, True], TypeError, words("bool")),
        ([1 + 2j, 3, 4], TypeError, words("complex")),
        (np.array(["2024-01-01", "2024-01-02"], dtype="datetime64[D]"), TypeError, words("datetime")),
        (np.array([1, 2, 3], dtype="timedelta64[s]"), TypeError, words("timedelta")),
        (["1.5", "2.5", "3"], TypeError, words("str")),
        (np.array([b"1", b"2"]), TypeError, words("bytes")),
        (b"\x00\x00\x80\x3f", TypeError, words("bytes")),
        ("1,2,3", TypeError, words("str")),
        ([1.0, None, 3.0], TypeError, words("object")),
        ([decimal.Decimal("1.5"), 2.0], TypeError, words("object")),
        ([datetime.date(2024, 1, 1)], TypeError, words("object")),
        ((x for x in [1.0, 2.0, 3.0]), TypeError, words("iterator", "generator")),
        (iter([1.0, 2.0]), TypeError, words("iterator")),
        ({"a": 1.0, "b": 2.0}, TypeError, words("mapping", "dict")),
        ({1.0, 2.0, 3.0}, TypeError, words("set")),
        (pd.Series(["a", "b", "c"]), TypeError, words("object")),
        (pd.Series([True, False]), TypeError, words("bool")),
        (pd.Series([1, None, 3], dtype="Int64"), ValueError, words("missing", "1")),
        # Values: a masked element, and a finite value too large for binary32, named by index.
        (np.ma.masked_array([1.0, 2.0, 3.0], mask=[False, True, False]), ValueError, words("masked", "1")),
        ([1.0, 2.0, 1e39], ValueError, words("[2]", "1e+39", "binary32")),
        ([1.0, -3.5e38, 2.0], ValueError, words("[1]", "-3.5e+38")),
        # The least magnitude that rounds to infinity, halfway above the largest binary32, in a
        # short series and in a long one.
        ([1.0, 2.0**128 - 2.0**103], ValueError, words("[1]")),
        (np.r_[np.ones(70), -(2.0**128 - 2.0**103), np.ones(29)], ValueError, words("[70]")),
        (np.array([[1.0, 2.0], [3.0, 1e300]]), ValueError, words("(1, 1)", "1e+300")),
        # Shapes: a scalar, and more than two dimensions.
        (np.float32(1.0), ValueError, words("1-D", "()")),
        (np.zeros((2, 3, 4), np.float32), ValueError, words("(2, 3, 4)")),
        # 2**31 elements without memory behind them: refused before any float32 copy is made.
        (np.broadcast_to(np.float32(0), (2**31,)), OverflowError, words("2147483648")),
        (np.broadcast_to(np.float64(0), (2, 2**31)), OverflowError, words("2147483648")),
    ],
    ids=lambda value: None,
)
def test_refused_series(library, series, error, says):
    with pytest.raises(error) as raised:
        library.filter(series, 10)
    for word in says:
        assert word in str(raised.value)


def test_largest_binary32_and_special_values_pass(library):
    # A value that rounds to the largest binary32 still fits; NaN and the infinities are values
    # of the contract, not errors.
    largest = float(np.finfo(np.float32).max)
    got = library.filter([largest * (1 + 2**-25), np.inf, -np.inf, np.nan], 5)
    assert got[0] == np.float32(largest) and got[1] == np.inf and np.isnan(got[3])


@pytest.mark.parametrize(
    "period, error",
    [(1.5, TypeError), (10.0, TypeError), ("10", TypeError), (None, TypeError), (True, TypeError),
     (np.bool_(True), TypeError), (2**31, OverflowError), (-(2**31) - 1, OverflowError),
     (np.int64(2**40), OverflowError)],
)
def test_refused_periods(library, period, error):
    for series in (np.ones(3, np.float32), [1.0, 2.0, 3.0]):  # the fast path and the general one
        with pytest.raises(error):
            library.filter(series, period)


@pytest.mark.parametrize(
    "series, options, error",
    [
        (np.ones(3), {"axis": 1}, ValueError),
        (np.ones((2, 3)), {"axis": 2}, ValueError),
        (np.ones((2, 3)), {"axis": 1.0}, TypeError),
        (np.ones((2, 3)), {"workers": 0}, ValueError),
        (np.ones((2, 3)), {"workers": 2.0}, TypeError),
        (pd.DataFrame({"a": [1.0, 2.0]}), {"axis": 1}, ValueError),
    ],
)
def test_refused_options(library, series, options, error):
    with pytest.raises(error):
        library.filter(series, 10, **options)


def test_module_filter_takes_the_same_options(library):
    block = np.arange(12, dtype=np.float32).reshape(3, 4)
    assert np.array_equal(quorvel.filter(block, 3, axis=0, workers=2), library.filter(block, 3, axis=0))
