"""What the library does not check, the package refuses, saying what it was given."""

import datetime
import decimal

import numpy as np
import pandas as pd
import pytest

import quorvel
from helpers import KNOWN_PERIOD_CASES, KNOWN_VALUE_CASES, assert_same_bits, input_cases

CASES = input_cases()


def words(*parts):
    return parts


@pytest.mark.parametrize(
    "series, error, says",
    [
        # Not real numbers: nothing is converted silently.
        ([True, False, True], TypeError, words("bool")),
        # A bool among numbers, which numpy would take as 0 or 1, named by index.
        ([1.0, True, 3.0], TypeError, words("bool", "series[1]", "True")),
        ([[1.0, 2.0], [3.0, np.bool_(False)]], TypeError, words("bool", "(1, 1)")),
        (pd.Series([True, False]).astype(pd.SparseDtype(bool)), TypeError, words("Sparse[bool")),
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
        # Integers too large for binary64 (numpy would hold them as objects), from the least that
        # rounds to infinity up.
        ([1, 2**128 - 2**103], ValueError, words("[1]", str(2**128 - 2**103), "binary32")),
        ([-(2**200), 1, 2], ValueError, words("[0]", "61 digits")),
        ([[1, 2], [3, 2**2000]], ValueError, words("(1, 1)", "603 digits")),
        # In pandas, the column or series and the label are named.
        (pd.DataFrame({"DAX": [1.0, 2.0], "FTSE": [3.0, 1e39]}, index=[10, 11]), ValueError,
         words("column 'FTSE'", "label 11", "1e+39")),
        (pd.Series([1.0, -1e39], index=["a", "b"], name="SMI"), ValueError, words("'SMI'", "label 'b'")),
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


def test_integers_are_rounded_to_binary32_once(library):
    # Through binary64, 2**63 + 2**39 + 1 loses its last 1 and then ties down to 2**63; rounded
    # once it is above the halfway point and goes up. The least integer that rounds to infinity
    # less one rounds to the largest binary32.
    largest = np.finfo(np.float32).max
    got = library.filter([2**63 + 2**39 + 1, -(2**128 - 2**103 - 1), 1.5], 0)
    assert got[0] == np.float32(2.0**63 + 2.0**40) and got[1] == -largest


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")  # np.matrix itself
def test_other_array_forms_are_their_values(library):
    # A matrix is its 2-D array, a sparse series its dense one.
    matrix = np.matrix([[1.0, 2.0, 3.0, 5.0], [4.0, 5.0, 7.0, 6.0]])
    got = library.filter(matrix, 3)
    assert type(got) is np.ndarray
    np.testing.assert_array_equal(got, library.filter(np.asarray(matrix), 3))
    dense = pd.Series([1.0, 0.0, 0.0, 2.5, 0.0], index=list("abcde"))
    sparse = library.filter(dense.astype(pd.SparseDtype(float, 0.0)), 3)
    pd.testing.assert_series_equal(sparse, library.filter(dense, 3))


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


def test_value_cases(library):
    # Every value of the shared table, as element 0 of [value, 1.0, 2.0] (elements 0 and 1 are
    # copied bit for bit), through a float64 array (the one-call fast path) and a list (the
    # general path). A missing value is None, which makes an object array.
    declared, cases = CASES["values"]
    ran = 0
    for case in cases:
        for form in (lambda v: np.array([v, 1.0, 2.0]), lambda v: [v, 1.0, 2.0]):
            series = form(case["value"])
            where = f"value case {case['name']} as {type(series).__name__}"
            if case["outcome"] == "accepted":
                got = library.filter(series, 10)
                assert int(got.view(np.uint32)[0]) == case["bits"], (
                    f"{where}: 0x{int(got.view(np.uint32)[0]):08X}, table 0x{case['bits']:08X}")
            else:
                error = {"range": ValueError, "missing": TypeError}[case["outcome"]]
                with pytest.raises(error):
                    library.filter(series, 10)
        ran += 1
    assert declared == KNOWN_VALUE_CASES
    assert ran == declared


def test_period_cases(library):
    # Every period of the shared table, on a float32 array (the fast path) and a list (the general
    # one). A period is a Python int: a fraction or an exponent is a float, which is refused even
    # when its value is an integer; a missing one is None.
    declared, cases = CASES["periods"]
    ran = 0
    for case in cases:
        period = case["integer"] if case["integer"] is not None else case["number"]
        source = case["input"] if case["input"] is not None else np.array([1.0, 2.0, 3.0], np.float32)
        for series in (source, source.tolist()):
            if case["outcome"] == "accepted":
                assert_same_bits(library.filter(series, period), case["expected"])
            else:
                error = {"range": OverflowError, "type": TypeError, "missing": TypeError}[case["outcome"]]
                with pytest.raises(error):
                    library.filter(series, period)
        ran += 1
    assert declared == KNOWN_PERIOD_CASES
    assert ran == declared
