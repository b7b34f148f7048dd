"""Streams and banks: the golden bits however a series is split, the state image, and the input rule.

The reference values are the golden vectors and the core library's batch call (whose bits the
golden vectors hold), never the stream library itself."""

import copy
import pickle
import struct
import zlib

import numpy as np
import pandas as pd
import pytest

import quorvel
from helpers import (KNOWN_GOLDEN_VECTORS, KNOWN_PERIOD_CASES, KNOWN_VALUE_CASES, assert_same_bits, bits,
                     golden_cases, input_cases)

DECLARED, GOLDEN = golden_cases()
SEPARATE = [case for case in GOLDEN if not case[3]]  # a stream's bits are those of separate arrays
CASES = input_cases()


def signalling(value_bits):
    return (value_bits & 0x7F800000) == 0x7F800000 and value_bits & 0x003FFFFF and not value_bits & 0x00400000


def assert_number_is(got, want_bits, where):
    """A Python float result against a binary32's bits. A float holds a signalling NaN only quieted
    (its quiet bit set, as the conversion to binary64 does), payload kept."""
    assert type(got) is float, where
    got_bits = int(bits(np.float32(got)))
    want = want_bits | 0x00400000 if signalling(want_bits) else want_bits
    assert got_bits == want, f"{where}: 0x{got_bits:08X}, expected 0x{want:08X}"


def pieces(rng, count):
    """Sizes that add up to count: many of 0 and 1, some short, some long."""
    sizes = []
    while sum(sizes) < count:
        kind = rng.integers(4)
        size = [0, 1, int(rng.integers(2, 6)), int(rng.integers(6, 200))][kind]
        sizes.append(min(size, count - sum(sizes)))
    return sizes + [0]


def push_piece(stream, piece, rng):
    """piece pushed as one of the forms push takes, and its outputs as a float32 array."""
    has_snan = any(signalling(int(b)) for b in bits(piece))
    if len(piece) == 1:
        form = rng.integers(3)
        if form == 0:  # a numpy binary32 scalar: every bit of it, signalling NaNs too
            return np.array([stream.push(piece[0])], np.float32), True
        if form == 1 and not has_snan:  # a Python float, on the quick path
            return np.array([stream.push(float(piece[0]))], np.float32), True
    if not has_snan and rng.integers(3) == 0:
        return stream.push(piece.astype(np.float64)), False  # float64 converted back to the same bits
    if rng.integers(4) == 0:
        return stream.push(list(piece)), False
    return stream.push(piece), False


def test_golden_vectors_split_at_random_sizes():
    # Every golden vector, pushed in pieces of random sizes and forms, gives its expected bits.
    rng = np.random.default_rng(20240611)
    ran = 0
    for series, source, period, _, expected in SEPARATE:
        stream = quorvel.Stream(period)
        outputs, start = [], 0
        for size in pieces(rng, len(source)):
            got, number = push_piece(stream, source[start:start + size], rng)
            if number and start < 2:
                assert_number_is(float(got[0]), int(bits(expected[start])), f"{series} at {period}, element {start}")
                got = expected[start:start + 1]  # its bits checked just above
            outputs.append(got)
            start += size
        assert stream.count == len(source)
        try:
            assert_same_bits(np.concatenate(outputs), expected)
        except BaseException:
            print(f"golden case {series} at period {period}")
            raise
        ran += 1
    assert DECLARED == KNOWN_GOLDEN_VECTORS
    assert ran == len(SEPARATE) and ran > DECLARED // 2


def test_pandas_series_in_series_out(library, dax):
    index = pd.date_range("1991-07-01", periods=120, freq="B")
    series = pd.Series(dax[:120].astype(np.float64), index=index, name="DAX")
    stream = quorvel.Stream(20)
    head, tail = stream.push(series[:50]), stream.push(series[50:])
    for got, part in ((head, series[:50]), (tail, series[50:])):
        assert isinstance(got, pd.Series) and got.name == "DAX" and got.index.equals(part.index)
        assert got.dtype == np.float32
    assert_same_bits(pd.concat([head, tail]).to_numpy(), library.filter(dax[:120], 20))
    # A value too large for binary32 is named by its label, and nothing is pushed.
    before = stream.to_bytes()
    with pytest.raises(ValueError, match=r"series 'DAX' at label 'b'"):
        stream.push(pd.Series([1.0, -1e39], index=["a", "b"], name="DAX"))
    assert stream.to_bytes() == before


def test_array_forms_give_the_float32_series_bits(library, dax):
    # Every form quorvel.filter takes, pushed in two pieces to a stream and one column at a time
    # to a bank, gives the float32 series' bits; the input is left alone.
    closes = dax[:60]
    read_only, read_only64 = closes.copy(), closes.astype(np.float64)
    read_only.flags.writeable = read_only64.flags.writeable = False
    forms = {"read-only": read_only, "read-only float64": read_only64, "strided": np.repeat(closes, 2)[::2],
             "strided float64": np.repeat(closes.astype(np.float64), 2)[::2], "big-endian": closes.astype(">f4"),
             "integers": np.arange(60) * 1000, "masked, nothing masked": np.ma.masked_array(closes, mask=False)}
    for name, form in forms.items():
        kept = np.array(form, copy=True)
        want = library.filter(form, 20)
        stream = quorvel.Stream(20)
        assert_same_bits(np.concatenate([stream.push(form[:25]), stream.push(form[25:])]), want)
        bank = quorvel.StreamBank([20] * 6)
        block = np.asarray(form)[:60].reshape(10, 6)  # rows: ticks; columns: the bank's streams
        got = np.stack([bank.push(row) for row in block], axis=1)
        assert_same_bits(got, np.stack([library.filter(column, 20) for column in block.T]))
        assert np.array_equal(np.asarray(form), kept), name


def continued(period, history):
    stream = quorvel.Stream(period)
    stream.push(np.asarray(history, np.float32))
    return stream


@pytest.mark.parametrize("seen", [0, 1, 2, 3, 40])
def test_peek_changes_nothing_and_gives_the_next_output(library, dax, seen):
    stream = continued(20, dax[:seen])
    before = stream.to_bytes()
    for value in (dax[seen], 0.0, float("nan"), np.float32(-1e30)):
        got = stream.peek(value)
        assert stream.to_bytes() == before
        pushed = copy.copy(stream).push(value)
        assert bits(np.float32(got)) == bits(np.float32(pushed)) or (np.isnan(got) and np.isnan(pushed))
    assert_number_is(stream.peek(float(dax[seen])), int(bits(library.filter(dax[:seen + 1], 20)[seen])), "peek")


@pytest.mark.parametrize("seen", [1, 2, 3, 4, 100])
def test_amend_equals_pushing_the_corrected_value(library, dax, seen):
    wrong = dax[:seen].copy()
    wrong[-1] = 1e6
    stream = continued(20, wrong)
    for attempt in (5.0, float(dax[seen - 1])):  # amended twice: the last amend is what counts
        got = stream.amend(attempt)
    want = library.filter(dax[:seen], 20)
    assert_number_is(got, int(bits(want[-1])), "amend")
    assert stream.count == seen
    assert stream.to_bytes() == continued(20, dax[:seen]).to_bytes()
    assert_same_bits(stream.push(dax[seen:seen + 30]), library.filter(dax[:seen + 30], 20)[seen:])


def test_amend_before_any_push_is_refused():
    stream = quorvel.Stream(20)
    with pytest.raises(ValueError, match="nothing to amend: no value was pushed yet"):
        stream.amend(1.0)
    assert stream.count == 0 and stream.to_bytes() == quorvel.Stream(20).to_bytes()
    bank = quorvel.StreamBank([5, 6])
    with pytest.raises(ValueError, match="nothing to amend"):
        bank.amend([1.0, 2.0])
    assert bank.count == 0


def test_image_round_trip_pickle_and_copies(library, dax):
    stream = continued(14, dax[:77])
    image = stream.to_bytes()
    assert len(image) == quorvel._stream.IMAGE_SIZE == 48 and image[:8] == b"QVSTREAM" and stream.state == image
    assert struct.unpack_from("<iq", image, 12) == (14, 77)
    # Each way of making a second stream gives one that continues alike and on its own.
    others = [quorvel.Stream.from_bytes(image), quorvel.Stream.from_bytes(bytearray(image)),
              quorvel.Stream.from_bytes(memoryview(image)), pickle.loads(pickle.dumps(stream)),
              copy.copy(stream), copy.deepcopy(stream)]
    want = library.filter(dax[:120], 14)[77:]
    for other in others:
        assert other.period == 14 and other.count == 77
        assert_same_bits(other.push(dax[77:120]), want)
        assert stream.to_bytes() == image  # the original did not move
    assert "period 14" in repr(stream) and "77 values" in repr(stream)
    assert quorvel.Stream(3).count == 0 and "no values" in repr(quorvel.Stream(3))


def with_checksum(image):
    return image[:44] + struct.pack("<I", zlib.crc32(image[:44]))


def test_bad_images_are_refused_with_the_library_reason(dax):
    image = continued(20, dax[:10]).to_bytes()
    newer = bytearray(image)
    newer[8] = 2
    unreachable = bytearray(image)
    unreachable[32:36] = struct.pack("<f", 12345.0)  # a last output the step does not give
    cases = [
        (image[:47], "truncated"), (image[:9], "truncated"), (b"", "truncated"), (image + b"\0", "beyond its end"),
        (b"QVSTREAX" + image[8:], "not a Quorvel stream state image"), (bytes(48), "not a Quorvel stream"),
        (with_checksum(bytes(newer)), "newer layout version"), (with_checksum(bytes(unreachable)), "damaged"),
    ]
    # Every single flipped bit.
    cases += [(bytes(image[:i // 8]) + bytes([image[i // 8] ^ (1 << (i % 8))]) + image[i // 8 + 1:], "")
              for i in range(8 * len(image))]
    for bad, reason in cases:
        with pytest.raises(ValueError, match="cannot load a stream from these") as raised:
            quorvel.Stream.from_bytes(bad)
        assert reason in str(raised.value)
    for not_bytes in ("QVSTREAM", 48, None, [1, 2]):
        with pytest.raises(TypeError):
            quorvel.Stream.from_bytes(not_bytes)


# The shared table's values, each as the first value of a stream (copied bit for bit) and as a
# bank's value: a Python float, a float64 array and a list, as push takes them.
def test_value_cases_for_push():
    declared, cases = CASES["values"]
    ran = 0
    for case in cases:
        value = case["value"]
        where = f"value case {case['name']}"
        pushes = {
            "number": lambda stream: stream.push(value),
            "array": lambda stream: stream.push(np.array([value, 1.0])),
            "list": lambda stream: stream.push([value, 1.0]),
        }
        for form, push in pushes.items():
            stream = quorvel.Stream(10)
            if case["outcome"] == "accepted":
                got = push(stream)
                first = got if form == "number" else float(got[0])
                assert_number_is(first, case["bits"], f"{where} as {form}")
                if form != "number":
                    assert int(bits(got[0])) == case["bits"], f"{where} as {form}"
            else:
                error = {"range": ValueError, "missing": TypeError}[case["outcome"]]
                with pytest.raises(error):
                    push(stream)
                assert stream.count == 0, f"{where} as {form}: pushed though refused"
        bank = quorvel.StreamBank([10, 3])
        for values in (np.array([value, 2.0]), [value, 2.0]):
            if case["outcome"] == "accepted":
                assert int(bits(bank.peek(values)[0])) == case["bits"], f"{where} in a bank"
            else:
                with pytest.raises((ValueError, TypeError)):
                    bank.push(values)
        assert bank.count == 0
        ran += 1
    assert declared == KNOWN_VALUE_CASES
    assert ran == declared


def test_period_cases_for_streams_and_banks():
    declared, cases = CASES["periods"]
    ran = 0
    for case in cases:
        period = case["integer"] if case["integer"] is not None else case["number"]
        source = case["input"] if case["input"] is not None else np.array([1.0, 2.0, 3.0], np.float32)
        if case["outcome"] == "accepted":
            assert_same_bits(quorvel.Stream(period).push(source), case["expected"])
            bank = quorvel.StreamBank([period])
            assert_same_bits(np.concatenate([bank.push(source[i:i + 1]) for i in range(len(source))]),
                             case["expected"])
        else:
            error = {"range": OverflowError, "type": TypeError, "missing": TypeError}[case["outcome"]]
            with pytest.raises(error):
                quorvel.Stream(period)
            with pytest.raises(error, match=r"periods\[1\]"):
                quorvel.StreamBank([10, period])
        ran += 1
    assert declared == KNOWN_PERIOD_CASES
    assert ran == declared


# The refusals of quorvel.filter, with its messages, and nothing pushed after any of them.
@pytest.mark.parametrize(
    "value, error, says",
    [
        (True, TypeError, "bool"),
        (np.bool_(False), TypeError, "bool"),
        ([1.0, True], TypeError, "series[1] is True"),
        (1 + 2j, TypeError, "complex"),
        ("1.5", TypeError, "str"),
        (None, TypeError, "object"),
        (1e39, ValueError, "does not fit binary32"),
        (np.float64(-3.5e38), ValueError, "does not fit binary32"),
        (2**128 - 2**103, ValueError, "does not fit binary32"),
        (-(2**200), ValueError, "61 digits"),
        (iter([1.0]), TypeError, "iterator"),
        ({1.0: 2.0}, TypeError, "mapping"),
        (np.ones((2, 2)), ValueError, "(2, 2)"),
        (np.ma.masked_array([1.0, 2.0], mask=[False, True]), ValueError, "masked"),
    ],
    ids=lambda value: None,
)
def test_refused_values_push_nothing(value, error, says):
    stream = continued(9, [1.0, 2.0, 3.0])
    before = stream.to_bytes()
    with pytest.raises(error) as raised:
        stream.push(value)
    assert says in str(raised.value)
    if np.ndim(value) == 0 and not isinstance(value, str):
        for operation in (stream.peek, stream.amend):
            with pytest.raises(error):
                operation(value)
    assert stream.to_bytes() == before


def test_numbers_are_rounded_as_filter_rounds_them(library):
    # The quick path (a Python float or int) and the general one (numpy scalars, large integers)
    # against quorvel.filter's conversion of the same series.
    values = [1 + 2**-24 + 2**-30, 16777217, 2**63 + 2**39 + 1, np.float64(1 + 3 * 2**-24), np.int64(-5),
              np.float16(0.1), 2.0**-150 + 2.0**-200, -0.0]
    for value in values:  # each as element 0 of its stream, a copy of the converted value
        stream = quorvel.Stream(0)
        assert_number_is(stream.push(value), int(bits(library.filter([value], 0)[0])), repr(value))
        assert stream.push(np.array([value])).dtype == np.float32
    with pytest.raises(TypeError, match="peek takes one value"):
        quorvel.Stream(3).peek([1.0])


# float64 values are converted four at a time, their infinities looked for once a block of 256:
# the bits and the refusals must be quorvel.filter's wherever a value falls, an infinity (which
# passes) before an overflow in its block included.
def test_float64_values_convert_as_filter_converts_them(library):
    rng = np.random.default_rng(5)
    edges = np.array([1 + 2**-24, 1 + 3 * 2**-24, 3.4028235677973362e38, -3.4028235677973362e38, -0.0, np.inf,
                      -np.inf, np.nan, 2.0**-150 + 2.0**-200, 1e-50])
    series = rng.normal(100, 1, 700)
    series[rng.integers(0, 700, 80)] = rng.choice(edges, 80)
    assert_same_bits(quorvel.Stream(9).push(series), library.filter(series, 9))
    bank = quorvel.StreamBank([9] * 700)
    assert bits(bank.push(series)).tolist() == bits(series.astype(np.float32)).tolist()  # element 0: copies
    for at in (0, 3, 4, 255, 256, 257, 699):
        bad = series.copy()
        bad[at - at % 4 if at % 4 else max(0, at - 1)] = np.inf
        bad[at] = -1e39
        for push in (quorvel.Stream(9).push, bank.push):
            with pytest.raises(ValueError, match=rf"series\[{at}\] = -1e\+39"):
                push(bad)
    assert bank.count == 1


# A bank runs each stream as a stream of its own: rows of golden inputs at their own periods,
# pushed one column per call, give each row's expected bits.
def golden_rows(length=48, rows=40):
    chosen = [case for case in SEPARATE if len(case[1]) == length][:rows]
    return (np.stack([case[1] for case in chosen]), [case[2] for case in chosen],
            np.stack([case[4] for case in chosen]))


@pytest.mark.parametrize("without_helper", [False, True])
def test_bank_matches_each_stream_and_the_golden_bits(monkeypatch, without_helper):
    inputs, periods, expected = golden_rows()
    assert len(periods) >= 9 and len(set(periods)) > 1
    bank = quorvel.StreamBank(periods)
    if without_helper:  # numpy's conversion in place of the helper's, with the same bits
        monkeypatch.setattr(bank._library, "_narrow", None)
    streams = [quorvel.Stream(period) for period in periods]
    outputs = []
    for t in range(inputs.shape[1]):
        column = inputs[:, t]
        no_snan = not any(signalling(int(b)) for b in bits(column))
        form = [column, column.astype(np.float64) if no_snan else column, list(column),
                pd.Series(column, index=[f"S{i}" for i in range(len(column))])][t % 4]
        if t % 5 == 0:  # peek, then push something else and amend it to the right value
            peeked = bank.peek(form)
            assert bank.count == t
            bank.push(np.full(len(periods), 7.0))
            got = bank.amend(form)
            assert bits(np.asarray(peeked)).tolist() == bits(np.asarray(got)).tolist()
        else:
            got = bank.push(form)
        if isinstance(form, pd.Series):
            assert list(got.index) == list(form.index)
            got = got.to_numpy()
        assert got.dtype == np.float32
        outputs.append(got)
        for i, stream in enumerate(streams):
            stream.push(column[i:i + 1])
    assert bank.count == inputs.shape[1]
    assert_same_bits(np.stack(outputs, axis=1), expected)
    for i, stream in enumerate(streams):
        assert bank.stream(i).to_bytes() == stream.to_bytes()
    assert bank.stream(-1).to_bytes() == streams[-1].to_bytes()
    # A bank of the streams where they are continues as the bank does.
    again = quorvel.StreamBank.from_streams(streams)
    step = np.arange(len(periods), dtype=np.float32)
    assert_same_bits(again.push(step), bank.push(step))


def test_bank_images_pickle_copy_and_refusals(dax):
    periods = [3, 20, 200, -7, 0]
    bank = quorvel.StreamBank(np.array(periods))
    assert len(bank) == 5 and bank.periods.tolist() == periods
    assert bank._memory.ctypes.data % 8 == 0 and bank._memory.dtype == np.uint8
    for t in range(30):
        bank.push(dax[t:t + 5].astype(np.float64))
    others = [pickle.loads(pickle.dumps(bank)), copy.copy(bank), copy.deepcopy(bank)]
    want = bank.peek(dax[40:45])
    for other in others:
        assert other.count == 30 and other.periods.tolist() == periods
        assert_same_bits(other.push(dax[40:45]), want)
        assert bank.count == 30
    assert "5 streams" in repr(bank) and "30 values" in repr(bank)
    # Streams that have seen different counts make no bank.
    with pytest.raises(ValueError, match="same number of values.*counts \\[1, 2\\]"):
        quorvel.StreamBank.from_streams([continued(5, [1.0]), continued(5, [1.0, 2.0])])
    with pytest.raises(TypeError, match=r"streams\[0\]"):
        quorvel.StreamBank.from_streams([bank])
    # Streams of another loaded copy of the library join a bank through their images.
    other = quorvel.load_stream(quorvel.load_stream().path)
    theirs = [bank.stream(i) for i in range(5)]
    moved = quorvel.StreamBank.from_streams([quorvel.Stream.from_bytes(s.to_bytes(), library=other) for s in theirs])
    assert_same_bits(moved.push(dax[40:45]), want)
    with pytest.raises(TypeError, match="StreamLibrary"):
        quorvel.Stream(5, library=quorvel.load())
    with pytest.raises(IndexError, match="index 5 is out of range for a bank of 5"):
        bank.stream(5)
    with pytest.raises(IndexError):
        bank.stream(-6)
    for values, error, says in [(dax[:4], ValueError, "5 streams"), (dax[:6], ValueError, "(6,)"),
                                ([1.0, 2.0, 3.0, 4.0, 1e39], ValueError, "series[4] = 1e+39"),
                                (np.array([1, 2, 3, 4, 5], bool), TypeError, "bool"),
                                (np.array([1.0, 2, 3, 4, 1e300]), ValueError, "series[4] = 1e+300"),
                                (np.ones(6), ValueError, "(6,)"), (np.ones((1, 5)), ValueError, "(1, 5)")]:
        with pytest.raises(error) as raised:
            bank.push(values)
        assert says in str(raised.value)
    assert bank.count == 30
    for periods, error in [("20", TypeError), (20, TypeError), ([20, 2**31], OverflowError), ([20, True], TypeError),
                           (np.array([20.0]), TypeError), (np.ones((2, 2), int), ValueError)]:
        with pytest.raises(error):
            quorvel.StreamBank(periods)
    empty = quorvel.StreamBank([])
    assert len(empty) == 0 and empty.push([]).shape == (0,) and empty.count == 1
