"""float64 input and DataFrames on their fast paths: rounded once to binary32 in the helper, block by
block on the pool or ahead of a long series' filter, with the bits of the core's batch call on the
rounded series, and the errors and the pandas result the numpy conversion gives."""

import numpy as np
import pandas as pd
import pytest

import quorvel
from helpers import assert_same_bits, bits

# Values where the rounding decides: halfway cases (ties to even both ways, which a double
# rounding through a wider intermediate changes), just past halfway, the largest value that still
# rounds to the largest binary32, half the least subnormal, -0, a NaN with a payload. Random
# float64 values around them change under truncation about half the time.
EDGES = np.array([1 + 2**-24, 1 + 3 * 2**-24, 1 + 2**-24 + 2**-52, 3.4028235677973362e38,
                  -3.4028235677973362e38, 2.0**-150, 2.0**-150 + 2.0**-200, -0.0,
                  np.frombuffer(np.uint64(0x7FF8000012345678).tobytes(), np.float64)[0]])
# 2**128 - 2**103: the least magnitude that rounds to infinity.
EDGE = 3.4028235677973366e38


def batch(library, rows, period):
    """The core's batch call on each row as numpy rounds it, one call per row."""
    rounded = np.ascontiguousarray(np.atleast_2d(rows).astype(np.float32))
    out = np.empty_like(rounded)
    for r in range(rounded.shape[0]):
        library._by_address(rounded[r].ctypes.data, period, rounded.shape[1], out[r].ctypes.data)
    return out


def walk(rows, count, seed):
    """Random walks with the edge values sprinkled in (at elements 0 and 1 and the last too)."""
    rng = np.random.default_rng(seed)
    block = 100 + np.cumsum(rng.normal(0, 1, (rows, count)), axis=1)
    places = rng.integers(0, count, (rows, 3))
    places[:, 1], places[:, 2] = 0, count - 1
    for r in range(0, rows, 3):
        block[r, places[r]] = EDGES[rng.integers(0, len(EDGES), 3)]
    if count > 1:
        block[1::3, 1] = EDGES[3]
    return block


@pytest.fixture
def small_pieces(monkeypatch):
    """Blocks, chunks and pieces small enough that a few thousand elements make many of each."""
    monkeypatch.setattr(quorvel, "_BLOCK_ELEMENTS", 256)
    monkeypatch.setattr(quorvel, "_LONG_SERIES", 2000)
    monkeypatch.setattr(quorvel, "_PIECE", 1024)


# Row counts that fill the lanes, leave some over, or are one row; rows shorter than a long series
# (in lanes) and longer (one library call each, after a parallel rounding).
@pytest.mark.parametrize("shape", [(37, 333), (8, 40), (1, 500), (5, 2500), (1, 7000)])
@pytest.mark.parametrize("workers", [1, 4])
def test_float64_rows_have_the_bits_of_the_rounded_rows(library, small_pieces, shape, workers):
    block = walk(*shape, seed=shape[0] * shape[1])
    want = batch(library, block, 20)
    assert_same_bits(library.filter(block, 20, workers=workers), want)
    columns = library.filter(np.ascontiguousarray(block.T), 20, axis=0, workers=workers)
    assert_same_bits(np.ascontiguousarray(columns.T), want)
    if shape[0] == 1:
        assert_same_bits(library.filter(block[0], 20, workers=workers), want[0])
    # A read-only, a strided and a non-native array take the same bits.
    readonly = block.copy()
    readonly.flags.writeable = False
    assert_same_bits(library.filter(readonly, 20, workers=workers), want)
    assert_same_bits(library.filter(np.repeat(block, 2, axis=1)[:, ::2], 20, workers=workers), want)
    assert_same_bits(library.filter(block.astype(">f8"), 20, workers=workers), want)


# A long series through pieces pushed as they are rounded, at periods that take that path and at
# periods that do not (the whole series rounded, then one call), and without a stream library.
@pytest.mark.parametrize("period", [1, 20, quorvel._PIECE_PERIOD, quorvel._PIECE_PERIOD + 1, 0, -3])
def test_long_float64_series_in_pieces(library, small_pieces, period):
    series = walk(1, 20_000 + 5, seed=period + 7)[0]
    want = batch(library, series, period)[0]
    assert_same_bits(library.filter(series, period, workers=3), want)
    assert_same_bits(library.filter(series, period, workers=1), want)


def test_long_float64_series_without_the_stream_library(library, small_pieces, monkeypatch):
    series = walk(1, 9000, seed=3)[0]
    want = batch(library, series, 20)[0]
    monkeypatch.setattr(library, "_stream", False)
    assert_same_bits(library.filter(series, 20, workers=3), want)


def numpy_error(library, series, monkeypatch, **options):
    """The message of the numpy conversion's path, which the helper's paths must give too."""
    with monkeypatch.context() as patched:
        patched.setattr(library, "_rows_double", None)
        patched.setattr(library, "_narrow", None)
        with pytest.raises(ValueError) as raised:
            library.filter(series, 20, **options)
    return str(raised.value)


def overflowing(shape, places):
    block = walk(*shape, seed=5)
    for (r, c), value in zip(places, [1e39, -EDGE, 1e300, EDGE]):
        block[r, c] = value
    block[0, 3] = np.inf  # NaN and the infinities pass
    block[-1, 1] = np.nan
    return block


# Values beyond binary32 in late blocks, the first of them not in the block that is claimed
# first, nor in the first place of its block: the first in row order is named, as before.
@pytest.mark.parametrize("shape, places", [
    ((50, 300), [(45, 7), (48, 2), (47, 299)]),
    ((50, 300), [(49, 299)]),
    ((6, 3000), [(5, 10), (2, 2999), (5, 0)]),
    ((1, 9000), [(0, 8999), (0, 6000)]),
    ((1, 9000), [(0, 1500)]),
])
def test_value_beyond_binary32_in_a_late_block(library, small_pieces, monkeypatch, shape, places):
    block = overflowing(shape, places)
    want = numpy_error(library, block, monkeypatch)
    for workers in (1, 4):
        with pytest.raises(ValueError) as raised:
            library.filter(block, 20, workers=workers)
        assert str(raised.value) == want
        if shape[0] == 1:
            with pytest.raises(ValueError) as raised:
                library.filter(block[0], 20, workers=workers)
            assert str(raised.value) == numpy_error(library, block[0], monkeypatch)
    assert f"series[{min(places)}] = " in want


def per_column(library, frame, period):
    """What each numeric column gives as a float32 series of its own."""
    return {i: batch(library, frame.iloc[:, i].to_numpy(), period)[0]
            for i in range(frame.shape[1]) if frame.dtypes.iloc[i].kind in "fiu"}


def frames():
    rng = np.random.default_rng(9)
    n = 3000
    values = walk(4, n, seed=2)
    timestamps = pd.date_range("2024-03-01", periods=n, freq="min", tz="Europe/Berlin", name="t")
    yield "one float64 block", pd.DataFrame(dict(zip("ABCD", values)), index=timestamps)
    # From a C-ordered 2-D array: pandas' block is its transpose, not contiguous by column.
    yield "from a 2-D array", pd.DataFrame(values.T.copy(), columns=pd.Index([10, 20, 30, 40], name="id"))
    yield "repeated names", pd.DataFrame(values.T.copy(), columns=["x", "x", "y", "x"])
    yield "MultiIndex columns", pd.DataFrame(
        dict(zip([("DAX", "close"), ("DAX", "open"), ("SMI", "close"), ("SMI", "open")], values)),
        index=pd.Index(rng.permutation(n) * 1.5, name="f"))
    yield "float32", pd.DataFrame(dict(zip("ab", values[:2].astype(np.float32))))
    yield "int64", pd.DataFrame({"a": rng.integers(-2**62, 2**62, n), "b": np.arange(n) + 2**24 + 1})
    # 2**62 + 2**38 + 1 rounds up to binary32 directly, but to a tie and then to even through
    # binary64, as a frame's values taken together (to_numpy) would have it.
    volume = np.arange(n) * 1001
    volume[::7] = 2**62 + 2**38 + 1
    yield "float64 and int64", pd.DataFrame({"p": values[0], "v": volume, "q": values[1]})
    yield "with text and bool", pd.DataFrame({"p": values[0], "s": ["a"] * n, "up": np.arange(n) % 2 == 0,
                                              "q": values[1]}, index=pd.RangeIndex(5, 5 + 2 * n, 2))
    yield "no rows", pd.DataFrame({"p": np.zeros(0), "q": np.zeros(0)})
    frame = pd.DataFrame(dict(zip("AB", values[:2])))
    frame["C"] = values[2]  # a second block of the same dtype
    yield "two blocks of one dtype", frame


@pytest.mark.parametrize("name, frame", list(frames()), ids=[name for name, _ in frames()])
def test_frames_keep_index_columns_and_dtypes(library, name, frame):
    frame.attrs["source"] = "test"
    before = frame.copy()
    got = library.filter(frame, 15, workers=3)
    assert type(got) is pd.DataFrame and got.index.equals(frame.index) and got.index.names == frame.index.names
    assert got.columns.equals(frame.columns) and got.columns.names == frame.columns.names
    assert got.columns.dtype == frame.columns.dtype and got.attrs == {"source": "test"}
    want = per_column(library, frame, 15)
    for i in range(frame.shape[1]):
        if i in want:
            assert got.dtypes.iloc[i] == np.float32
            assert_same_bits(got.iloc[:, i].to_numpy(), want[i])
        else:
            assert got.dtypes.iloc[i] == frame.dtypes.iloc[i] and got.iloc[:, i].equals(frame.iloc[:, i])
    pd.testing.assert_frame_equal(frame, before)  # the input is left alone
    if got.size:
        assert not np.shares_memory(got.to_numpy(), frame.to_numpy())
        got.iloc[0, 0] = 12345  # the result is a frame of its own
        pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("column", [0, 2])
def test_frame_value_beyond_binary32_names_column_and_label(library, monkeypatch, small_pieces, column):
    index = pd.date_range("2024-01-01", periods=3000, freq="h")
    for columns in (list("ABC"), [("x", 1), ("x", 2), ("y", 1)]):
        frame = pd.DataFrame(dict(zip(columns, walk(3, 3000, seed=4))), index=index)
        frame.iloc[2500, column] = 1e39
        frame.iloc[2999, 1] = -EDGE
        with pytest.raises(ValueError) as raised:
            library.filter(frame, 20, workers=4)
        first = min((column, 2500), (1, 2999))
        assert f"column {frame.columns[first[0]]!r} at label {index[first[1]]!r} (row {first[1]})" in str(raised.value)
        assert str(raised.value) == numpy_error(library, frame, monkeypatch, workers=4)


def test_fast_paths_were_taken(library):
    # The paths under test exist in this build: otherwise the numpy conversion passes them all.
    assert library._rows_double is not None and library._narrow is not None
    assert library._stream_functions(), "no stream library beside the library: no long float64 pieces"
    assert bits(library.filter(np.array([1 + 3 * 2**-24] * 3), 5)[0]) == 0x3F800002


def test_single_series_takes_any_workers_as_before(library):
    # A 1-D series was never refused for its workers: float64 and float32 alike still are not.
    series = walk(1, 3000, seed=8)[0]
    want = batch(library, series, 9)[0]
    for workers in (0, 2.0, None, 1, 64):
        assert_same_bits(library.filter(series, 9, workers=workers), want)
        assert_same_bits(library.filter(series.astype(np.float32), 9, workers=workers), want)
