"""The bits: the golden vectors and the model, for every form of input the package takes."""

import ctypes
import os
import signal

import numpy as np
import pandas as pd
import pytest

from helpers import KNOWN_GOLDEN_VECTORS, assert_same_bits, bits, from_bits, golden_cases, reference

DECLARED, GOLDEN = golden_cases()


def test_golden_vectors_bit_for_bit(library):
    ran = 0
    for series, source, period, in_place, expected in GOLDEN:
        if in_place:
            # The package has no in-place call: the bundled library's export, as the package
            # declared it, with one array for input and output.
            got = source.copy()
            pointer = got.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
            library._function(pointer, period, len(got), pointer)
        else:
            got = library.filter(source, period)
        try:
            assert_same_bits(got, expected)
        except BaseException:
            print(f"golden case {series} at period {period}{', in place' if in_place else ''}")
            raise
        ran += 1
    # A record dropped on the way, or a file cut short or grown without this count, fails here.
    assert DECLARED == KNOWN_GOLDEN_VECTORS
    assert ran == DECLARED


# A real series at the periods hosts use, at the int32 limits, and where the filter breaks down:
# period 0 (NaN from element 2 on) and negative periods (divergence to inf and NaN).
PERIODS = [1, 2, 5, 20, 200, 2**31 - 1, 0, -7, -(2**31)]


@pytest.mark.parametrize("period", PERIODS)
def test_dax_matches_model(library, dax, period):
    assert_same_bits(library.filter(dax, period), reference(dax, period))


# Special values travel through the recursion: signalling and quiet NaNs with payloads (copied as
# bits at elements 0 and 1), infinities, subnormals, signed zeros and the float32 extremes.
SPECIAL = from_bits(
    [0x7F800001, 0xFFC0DEAD, 0x00000001, 0x807FFFFF, 0x80000000, 0x00000000, 0x7F7FFFFF, 0x7F7FFFFF,
     0x3F800000, 0x7F800000, 0x3F800000, 0x00800000, 0x7FC12345, 0x40000000, 0xFF800000, 0x3F800000]
)
TINY = from_bits([0x00000001, 0x80000003, 0x007FFFFF] * 6)


@pytest.mark.parametrize("series", [SPECIAL, TINY, SPECIAL[2:]], ids=["special", "tiny", "special-2"])
@pytest.mark.parametrize("period", [1, 20, 0, -3])
def test_special_values_match_model(library, series, period):
    assert_same_bits(library.filter(series, period), reference(series, period))


@pytest.mark.parametrize("length", [0, 1, 2, 3])
def test_short_series(library, dax, length):
    assert_same_bits(library.filter(dax[:length], 10), reference(dax[:length], 10))


def test_accepted_forms_give_the_float32_series_bits(library, dax):
    # Every accepted form becomes the float32 series a float32 host would hold: float64 rounded to
    # nearest, integers converted, byte order and layout undone, a mask without masked elements
    # dropped. The input is never modified.
    closes = dax[:300]
    want = reference(closes, 20)
    as_float64 = closes.astype(np.float64)
    read_only = closes.copy()
    read_only.flags.writeable = False
    forms = {
        "float64": as_float64,
        "list": as_float64.tolist(),
        "tuple": tuple(closes),
        "strided": np.repeat(closes, 2)[::2],
        "big-endian": closes.astype(">f4"),
        "read-only": read_only,
        "longdouble": closes.astype(np.longdouble),
        "masked, nothing masked": np.ma.masked_array(closes, mask=False),
        "column of a 2-D array": np.stack([closes, closes], axis=1)[:, 0],
    }
    kept = {name: np.array(form, copy=True) for name, form in forms.items()}
    for name, form in forms.items():
        got = library.filter(form, 20)
        assert type(got) is np.ndarray, name
        assert_same_bits(got, want)
        assert np.array_equal(np.asarray(form), kept[name]), name
    # Short float64 series, contiguous or not, as the quickest path takes them.
    short = as_float64[:40]
    for form in (short, short[::-1], short[::3], short[:1]):
        assert_same_bits(library.filter(form, 20), reference(form.astype(np.float32), 20))
    # Rounding to nearest, not truncation: 1 + 2**-24 + 2**-30 lies nearer 1 + 2**-23 than 1.
    near = [1.0 + 2**-24 + 2**-30, 1.0, 2.0]
    assert library.filter(near, 5)[0] == np.float32(1.0 + 2**-23)
    integers = np.array([16777217, 3, -5, 2**40], dtype=np.int64)  # 2**24 + 1 rounds to even
    assert_same_bits(library.filter(integers, 3), reference(integers.astype(np.float32), 3))


# float64 to binary32 where rounding decides: ties to even both ways, just past a tie, the
# largest binary64 that still rounds to the largest binary32 (the next one up is an error), half
# the least subnormal, -0 and a NaN with a payload. A short series is converted in the foreign
# call, a long one by numpy: both must give the bits of the float32 series.
EDGES = np.array([1 + 2**-24, 1 + 3 * 2**-24, 1 + 2**-24 + 2**-52, 3.4028235677973362e38,
                  -3.4028235677973362e38, 2.0**-150, 2.0**-150 + 2.0**-200, -0.0,
                  np.frombuffer(np.uint64(0x7FF8000012345678).tobytes(), np.float64)[0]])


@pytest.mark.parametrize("length", [4, 64, 65, 200])
def test_float64_rounds_to_nearest_in_short_and_long_series(library, length):
    for value in EDGES:
        series = np.ones(length)
        series[[0, 2, length - 1]] = value
        converted = series.astype(np.float32)
        assert_same_bits(library.filter(series, 7), reference(converted, 7))
        assert bits(library.filter(series, 7)[0]) == bits(converted[0])
    assert bits(np.float32(EDGES[3])) == 0x7F7FFFFF
    edge = np.ones(length)
    edge[length // 2] = np.nextafter(EDGES[3], np.inf)  # 2**128 - 2**103: rounds to infinity
    with pytest.raises(ValueError, match=rf"\[{length // 2}\] = 3\.40282356779733\d*e\+38"):
        library.filter(edge, 7)


def test_result_is_a_new_array(library, dax):
    series = dax[:50].copy()
    result = library.filter(series, 5)
    assert result is not series and not np.shares_memory(result, series)
    assert np.array_equal(series, dax[:50])


def test_numpy_integer_periods(library, dax):
    want = library.filter(dax[:100], 30)
    for period in (np.int32(30), np.int64(30), np.uint8(30)):
        assert_same_bits(library.filter(dax[:100], period), want)


# Many series at once: each row (or column) is its own series, and neither the number of threads
# nor the block loop changes a bit. The rows mix periods' hard cases: the golden inputs.
def many_series():
    rows = [case[1] for case in GOLDEN if not case[3] and len(case[1]) == 48][:40]
    return np.stack(rows)


@pytest.fixture
def small_blocks(monkeypatch):
    """Blocks of one series each, so that even these few series run on many threads."""
    import quorvel

    monkeypatch.setattr(quorvel, "_BLOCK_ELEMENTS", 1)


@pytest.mark.parametrize("workers", [1, 3, 64])
def test_rows_and_columns_match_one_call_per_series(library, workers, small_blocks):
    block = many_series()
    one_by_one = np.stack([reference(row, 20) for row in block])
    assert_same_bits(library.filter(block, 20, workers=workers), one_by_one)
    columns = library.filter(np.ascontiguousarray(block.T), 20, axis=0, workers=workers)
    assert_same_bits(np.ascontiguousarray(columns.T), one_by_one)
    assert_same_bits(library.filter(block.astype(np.float64), 20, axis=-1, workers=workers), one_by_one)


def test_rows_without_the_block_loop(library, monkeypatch, small_blocks):
    # The fallback used where the block loop is missing: one foreign call per series.
    block = many_series()
    want = library.filter(block, 7)
    monkeypatch.setattr(library, "_rows", None)
    assert_same_bits(library.filter(block, 7, workers=4), want)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
def test_many_series_in_a_forked_child(library, small_blocks):
    # A child forked after the thread pool started (as multiprocessing's fork does) has no pool
    # threads of its parent's: its own call must neither hang nor differ.
    block = many_series()
    want = library.filter(block, 9, workers=4)
    child = os.fork()
    if child == 0:
        signal.alarm(30)  # a hung child dies instead of hanging the test
        same = np.array_equal(library.filter(block, 9, workers=4).view(np.uint32), want.view(np.uint32))
        os._exit(0 if same else 1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0


@pytest.mark.parametrize("shape", [(0, 5), (4, 0), (1, 1), (3, 2)])
def test_small_and_empty_blocks(library, shape):
    block = np.arange(np.prod(shape), dtype=np.float32).reshape(shape)
    got = library.filter(block, 4)
    assert got.shape == shape
    for row in range(shape[0]):
        assert_same_bits(got[row], reference(block[row], 4))


def test_pandas_series_keeps_index_and_name(library, dax):
    index = pd.date_range("1991-07-01", periods=120, freq="B")
    series = pd.Series(dax[:120].astype(np.float64), index=index, name="DAX")
    got = library.filter(series, 20)
    assert isinstance(got, pd.Series) and got.name == "DAX" and got.index.equals(index)
    assert_same_bits(got.to_numpy(), reference(dax[:120], 20))
    nullable = pd.Series(dax[:120].astype(np.float64), dtype="Float64", index=index)
    assert_same_bits(library.filter(nullable, 20).to_numpy(), reference(dax[:120], 20))


def test_pandas_frame_filters_numeric_columns(library, dax):
    index = pd.RangeIndex(100, 160)
    frame = pd.DataFrame({
        "DAX": dax[:60].astype(np.float64),
        "symbol": ["DAX"] * 60,
        "volume": np.arange(60, dtype=np.int64) * 1000,
        "up": np.arange(60) % 2 == 0,
        "small": dax[60:120],
    }, index=index)
    frame.columns = ["DAX", "symbol", "volume", "up", "DAX"]  # a repeated name is kept in place
    got = library.filter(frame, 10, workers=2)
    assert got.index.equals(index) and list(got.columns) == list(frame.columns)
    assert_same_bits(got.iloc[:, 0].to_numpy(), reference(dax[:60], 10))
    assert_same_bits(got.iloc[:, 2].to_numpy(), reference(np.arange(60) * 1000, 10))
    assert_same_bits(got.iloc[:, 4].to_numpy(), reference(dax[60:120], 10))
    # Not numbers to filter: kept as they were.
    assert got["symbol"].equals(frame["symbol"]) and got["up"].equals(frame["up"])
    assert frame.iloc[:, 0].to_numpy()[5] == np.float64(dax[5])  # the input is left alone
