import os
import shutil

import numpy as np
import pytest

import model
import quorvel


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def assert_same_bits(got, want):
    """Elements 0 and 1 must match bit for bit, NaN payloads included; later elements must have
    the same bits, or both be NaN (a computed NaN's payload is the hardware's)."""
    assert got.dtype == np.float32 and got.shape == want.shape
    g, w = bits(got), bits(want)
    assert list(map(hex, g[:2])) == list(map(hex, w[:2]))
    both_nan = np.isnan(got[2:]) & np.isnan(want[2:])
    differ = np.flatnonzero((g[2:] != w[2:]) & ~both_nan) + 2
    if differ.size:
        i = differ[0]
        pytest.fail(f"{differ.size} elements differ; first {i}: 0x{g[i]:08X}, model 0x{w[i]:08X}")


def from_bits(values):
    return np.array(values, dtype=np.uint32).view(np.float32)


# A real series at the periods hosts use, at the int32 limits, and where the filter breaks down:
# period 0 (NaN from element 2 on) and negative periods (divergence to inf and NaN).
PERIODS = [1, 2, 3, 5, 10, 20, 50, 200, 1000, 2**31 - 1, 0, -1, -7, -200, -(2**31)]


@pytest.mark.parametrize("period", PERIODS)
def test_dax_matches_model_bit_for_bit(library, dax, period):
    assert_same_bits(library.filter(dax, period), model.reference(dax, period))


# Special values travel through the recursion: signalling and quiet NaNs with payloads (copied as
# bits at elements 0 and 1), infinities, subnormals, signed zeros and the float32 extremes.
SPECIAL = from_bits(
    [0x7F800001, 0xFFC0DEAD, 0x00000001, 0x807FFFFF, 0x80000000, 0x00000000, 0x7F7FFFFF, 0x7F7FFFFF,
     0x3F800000, 0x7F800000, 0x3F800000, 0x00800000, 0x7FC12345, 0x40000000, 0xFF800000, 0x3F800000]
)
TINY = from_bits([0x00000001, 0x80000003, 0x007FFFFF] * 6)


@pytest.mark.parametrize("series", [SPECIAL, TINY, SPECIAL[2:], TINY[::-1]], ids=["special", "tiny", "special-2", "tiny-reversed"])
@pytest.mark.parametrize("period", [1, 3, 20, 0, -3])
def test_special_values_match_model(library, series, period):
    assert_same_bits(library.filter(series, period), model.reference(series, period))


@pytest.mark.parametrize("length", [0, 1, 2, 3])
def test_short_series(library, dax, length):
    got = library.filter(dax[:length], 10)
    assert got.shape == (length,)
    assert_same_bits(got, model.reference(dax[:length], 10))


def test_input_is_converted_and_left_alone(library, dax):
    want = library.filter(dax[:300], 20)
    as_float64 = dax[:300].astype(np.float64)
    strided = np.repeat(dax[:300], 2)[::2]  # not contiguous
    for series in (as_float64, as_float64.tolist(), strided, tuple(dax[:300])):
        assert_same_bits(library.filter(series, 20), want)
    kept = as_float64.copy()
    library.filter(as_float64, 20)
    assert np.array_equal(as_float64, kept)


def test_result_is_a_new_array(library, dax):
    series = dax[:50].copy()
    result = library.filter(series, 5)
    assert result is not series and not np.shares_memory(result, series)
    assert np.array_equal(series, dax[:50])


def test_numpy_integer_periods(library, dax):
    want = library.filter(dax[:100], 30)
    for period in (np.int32(30), np.int64(30), np.uint8(30)):
        assert_same_bits(library.filter(dax[:100], period), want)


@pytest.mark.parametrize(
    "series, period, error",
    [
        (np.zeros((2, 3), np.float32), 10, ValueError),
        (np.float32(1.0), 10, ValueError),
        ([1.0, 2.0, 3.0], 1.5, TypeError),
        ([1.0, 2.0, 3.0], 10.0, TypeError),
        ([1.0, 2.0, 3.0], "10", TypeError),
        ([1.0, 2.0, 3.0], None, TypeError),
        ([1.0, 2.0, 3.0], True, TypeError),
        ([1.0, 2.0, 3.0], 2**31, OverflowError),
        ([1.0, 2.0, 3.0], -(2**31) - 1, OverflowError),
        ([1.0, 2.0, 3.0], np.int64(2**40), OverflowError),
        # 2**31 elements without memory behind them: refused before any float32 copy is made.
        (np.broadcast_to(np.float32(0), (2**31,)), 10, OverflowError),
    ],
)
def test_what_the_library_does_not_check_is_refused(library, series, period, error):
    with pytest.raises(error):
        library.filter(series, period)


def test_load_from_explicit_path_and_environment(library, tmp_path, monkeypatch):
    copy = tmp_path / library.path.name
    shutil.copyfile(library.path.resolve(), copy)
    assert quorvel.load(copy).path == copy
    monkeypatch.setenv("QUORVEL_LIBRARY", str(copy))
    assert quorvel.load().path == copy
    with pytest.raises(FileNotFoundError):
        quorvel.load(tmp_path / "missing" / library.path.name)
    # A wrong setting fails instead of quietly loading something else.
    monkeypatch.setenv("QUORVEL_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(OSError):
        quorvel.load()


def test_current_directory_is_not_searched(library, tmp_path, monkeypatch):
    for name in ("libQuorvel.so", "libQuorvel.so.1", "Quorvel.dll"):
        (tmp_path / name).write_bytes(b"not a library")
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("QUORVEL_LIBRARY", raising=False)
    assert all(path.parent != tmp_path for path in quorvel.candidates())
    if quorvel.candidates():
        assert quorvel.load().path.parent != tmp_path

