"""The extension through Python's sqlite3 module: the golden vectors through the window function,
the aggregate and the batch form, bit for bit; the input rule; NULLs, frames and peers."""

import math
import sqlite3
import struct

import numpy as np
import pytest

from conftest import assert_same_bits, core, expected, golden, REPO

def sqlite_vectors():
    """Every golden vector. SQLite stores no NaN (a bound NaN becomes NULL), so a vector with a NaN
    input could not be given; none has one, and a new one would need counting apart."""
    vectors = golden()
    assert not any(np.isnan(v["input"]).any() for v in vectors)
    return vectors


def as_binary32(values, what):
    """REAL results as binary32: each must be a binary32 widened exactly; NULL stands for NaN."""
    out = np.empty(len(values), np.float32)
    for i, v in enumerate(values):
        if v is None:
            out[i] = np.nan
            continue
        assert isinstance(v, float) and float(np.float32(v)) == v, f"{what}[{i}]: {v!r} is not a binary32"
        out[i] = v
    return out


def window_nulls_where_nan(got, want, what):
    """A NaN output reads as NULL, and only a NaN does."""
    assert [v is None for v in got] == np.isnan(want).tolist(), what


def load(db, table, rows):
    # No declared type: a REAL column would store -0.0 as the integer 0 and give back +0.0.
    db.execute(f"CREATE TABLE {table}(vector INTEGER, i INTEGER, close)")
    db.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)", rows)


# Every vector in one table, each its own partition, each at its own period.
def test_golden_through_the_window(db):
    vectors = sqlite_vectors()
    load(db, "g", ((n, i, float(x)) for n, v in enumerate(vectors) for i, x in enumerate(v["input"])))
    db.execute("CREATE TABLE periods(vector INTEGER PRIMARY KEY, period INTEGER)")
    db.executemany("INSERT INTO periods VALUES (?, ?)", ((n, v["period"]) for n, v in enumerate(vectors)))
    rows = db.execute("SELECT vector, quorvel(close, period) OVER (PARTITION BY vector ORDER BY i) "
                      "FROM g JOIN periods USING (vector) ORDER BY vector, i").fetchall()
    assert len(rows) == sum(len(v["input"]) for v in vectors)
    start = 0
    for n, v in enumerate(vectors):
        got = [r[1] for r in rows[start:start + len(v["input"])]]
        assert all(r[0] == n for r in rows[start:start + len(v["input"])])
        start += len(v["input"])
        what = f"{v['series']} at period {v['period']}"
        window_nulls_where_nan(got, expected(v), what)
        assert_same_bits(as_binary32(got, what), expected(v), what)


# The batch form keeps every bit, NaNs included; the plain aggregate gives the last output.
def test_golden_through_the_batch_form_and_the_aggregate(db):
    vectors = sqlite_vectors()
    load(db, "g", ((n, i, float(x)) for n, v in enumerate(vectors) for i, x in enumerate(v["input"])))
    ordered = "FROM (SELECT close FROM g WHERE vector = ? ORDER BY i)"
    for n, v in enumerate(vectors):
        what = f"{v['series']} at period {v['period']}"
        blob, last = db.execute(f"SELECT quorvel_blob(close, ?), quorvel(close, ?) {ordered}",
                                (v["period"], v["period"], n)).fetchone()
        assert_same_bits(np.frombuffer(blob, "<f4"), expected(v), what)
        window_nulls_where_nan([last], expected(v)[-1:], what)
        if last is not None:
            assert as_binary32([last], what).view(np.uint32) == expected(v)[-1:].view(np.uint32), what


# Several symbols in one table, their rows interleaved in time and inserted out of order, each
# with its own period: each symbol's partition is its own series.
def test_symbols_interleaved(db):
    vectors = {v["series"]: v["input"] for v in golden() if v["period"] == 20 and not v["in_place"]}
    periods = {"dax": 20, "ftse": 7, "noise": 33}
    rows = [(s, 10 * i + k, float(x)) for k, s in enumerate(periods) for i, x in enumerate(vectors[s])]
    rows.sort(key=lambda r: (-r[1] % 7, r[1]))  # a shuffle, fixed
    db.execute("CREATE TABLE prices(symbol TEXT, t INTEGER, close)")
    db.execute("CREATE TABLE settings(symbol TEXT, period INTEGER)")
    db.executemany("INSERT INTO prices VALUES (?, ?, ?)", rows)
    db.executemany("INSERT INTO settings VALUES (?, ?)", periods.items())
    got = db.execute("SELECT symbol, quorvel(close, period) OVER (PARTITION BY symbol ORDER BY t) "
                     "FROM prices JOIN settings USING (symbol) ORDER BY t").fetchall()
    by_time = sorted(rows, key=lambda r: r[1])
    assert [g[0] for g in got] == [r[0] for r in by_time]
    # SQL leaves the order of an aggregate's rows open: one ordered subquery a symbol fixes it.
    blobs = dict(db.execute("SELECT symbol, (SELECT quorvel_blob(close, period) FROM (SELECT close "
                            "FROM prices WHERE prices.symbol = settings.symbol ORDER BY t)) "
                            "FROM settings"))
    for s, p in periods.items():
        want = core(vectors[s], p)
        assert_same_bits(as_binary32([g[1] for g in got if g[0] == s], s), want, s)
        assert_same_bits(np.frombuffer(blobs[s], "<f4"), want, s)


def value_cases():
    """input_cases.txt's values table (the project's one input rule), through binary64."""
    lines = (REPO / "tests" / "support" / "generated" / "input_cases.txt").read_text().splitlines()
    start = lines.index("table values 32")
    fields = lines[start + 1].split(" ")[1:]
    records = [line for line in lines[start + 2:] if line and not line.startswith("#")]
    return [dict(zip(fields, line.split(" "))) for line in records[:32]]


# The input rule, one value at a time: element 0 is a bit copy of the converted value.
def test_values_by_the_input_rule(db):
    ran, apart = 0, []
    for case in value_cases():
        if case["outcome"] == "missing" or case["name"].startswith("nan"):
            # SQL has no missing value but NULL, which the NULL rule covers, and SQLite stores NaN
            # as NULL.
            apart.append(case["name"])
            continue
        value = struct.unpack("<d", bytes.fromhex(case["value"])[::-1])[0]
        if case["outcome"] == "range":
            with pytest.raises(sqlite3.OperationalError, match=r"quorvel: value -?3\.4|quorvel: value 1e\+39"):
                db.execute("SELECT quorvel(?, 20)", (value,)).fetchone()
        else:
            got = db.execute("SELECT quorvel(?, 20), quorvel_blob(?, 20)", (value, value)).fetchone()
            assert struct.pack("<f", got[0]).hex() == bytes.fromhex(case["bits"])[::-1].hex(), case["name"]
            assert got[1] == bytes.fromhex(case["bits"])[::-1], case["name"]
        ran += 1
    assert (ran, len(apart)) == (28, 4)


# Integers are converted exactly and rounded once: 2^53 + 2^29 + 1 through binary64 would round
# twice, to 2^53, instead of up to 2^53 + 2^30.
@pytest.mark.parametrize("integer, want", [
    (16777217, 16777216.0),
    (16777219, 16777220.0),
    (2**53 + 2**29 + 1, float(2**53 + 2**30)),
    (-(2**63), -float(2**63)),
    (2**63 - 1, float(2**63)),
])
def test_integers_round_once(db, integer, want):
    assert db.execute("SELECT quorvel(?, 20)", (integer,)).fetchone()[0] == want


@pytest.mark.parametrize("value, period, message", [
    ("'1.5'", "20", "quorvel: value must be a number, got text"),
    ("x'00'", "20", "quorvel: value must be a number, got blob"),
    ("1e39", "20", "quorvel: value 1e+39 is beyond binary32's range"),
    ("-3.4028235677973366e38", "20", "quorvel: value -3.4028235677973366e+38 is beyond"),
    ("1.0", "NULL", "quorvel: period is NULL"),
    ("1.0", "20.0", "quorvel: period must be an integer, got real 20"),
    ("1.0", "1e3", "quorvel: period must be an integer, got real 1000"),
    ("1.0", "1.5", "quorvel: period must be an integer, got real 1.5"),
    ("1.0", "'20'", "quorvel: period must be an integer, got text"),
    ("1.0", "2147483648", "quorvel: period 2147483648 is out of range"),
    ("1.0", "-2147483649", "quorvel: period -2147483649 is out of range"),
])
@pytest.mark.parametrize("form", ["quorvel({}, {})", "quorvel_blob({}, {})",
                                  "quorvel({}, {}) OVER (ORDER BY 1)"])
def test_bad_input_is_refused(db, value, period, message, form):
    with pytest.raises(sqlite3.OperationalError) as error:
        db.execute("SELECT " + form.format(value, period)).fetchall()
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("period", [-2147483648, 2147483647, 0, -1])
def test_int32_periods_are_periods(db, period):
    series = [1.0, 2.0, 3.0, 4.0]
    db.execute("CREATE TABLE s(i, close)")
    db.executemany("INSERT INTO s VALUES (?, ?)", enumerate(series))
    got = [r[0] for r in db.execute("SELECT quorvel(close, ?) OVER (ORDER BY i) FROM s", (period,))]
    want = core(series, period)
    window_nulls_where_nan(got, want, period)
    assert_same_bits(as_binary32(got, period), want, period)


@pytest.fixture
def series(db):
    """Ten rows, one symbol, distinct keys, and a NULL at rows 3 and 7."""
    values = [10.0, 11.5, 12.25, None, 12.0, 13.5, 12.75, None, 14.0, 15.5]
    db.execute("CREATE TABLE p(t INTEGER, close)")
    db.executemany("INSERT INTO p VALUES (?, ?)", enumerate(values))
    return values


# A NULL value is no value: its row gives NULL, and the series goes on at the next row; the
# aggregate and the batch form skip it, as aggregates skip NULLs.
def test_nulls_are_skipped(db, series):
    values = [v for v in series if v is not None]
    want = core(values, 3)
    got = [r[0] for r in db.execute("SELECT quorvel(close, 3) OVER (ORDER BY t) FROM p")]
    assert [g is None for g in got] == [v is None for v in series]
    assert_same_bits(as_binary32([g for g in got if g is not None], "window"), want, "window")
    last, blob = db.execute("SELECT quorvel(close, 3), quorvel_blob(close, 3) "
                            "FROM (SELECT close FROM p ORDER BY t)").fetchone()
    assert_same_bits(np.frombuffer(blob, "<f4"), want, "blob")
    assert last == float(want[-1])
    # Nothing but NULLs, or no rows: NULL from the window and the aggregate, an empty BLOB.
    for where in ("close IS NULL", "0"):
        assert db.execute(f"SELECT quorvel(close, 3), quorvel_blob(close, 3) FROM p WHERE {where}"
                          ).fetchone() == (None, b"")
    assert {r[0] for r in db.execute("SELECT quorvel(close, 3) OVER (ORDER BY t) FROM p "
                                     "WHERE close IS NULL")} == {None}


# Frames that end at the current row and keep every earlier row work; any other is refused, with
# the frames that work in the message.
FRAME_WORKS = ["", "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW",
               "ROWS UNBOUNDED PRECEDING", "RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW",
               "GROUPS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"]
LEAVES = "quorvel: rows cannot leave the window frame"
PAST = "quorvel: the window frame must end at the current row"
FRAME_REFUSED = [
    ("ROWS BETWEEN 5 PRECEDING AND CURRENT ROW", LEAVES),
    ("RANGE BETWEEN 2 PRECEDING AND CURRENT ROW", LEAVES),
    ("ROWS BETWEEN CURRENT ROW AND CURRENT ROW", LEAVES),
    ("ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING", PAST),
    ("ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", PAST),
    ("ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING", PAST),
]


@pytest.mark.parametrize("frame", FRAME_WORKS)
def test_frames_that_work(db, series, frame):
    got = [r[0] for r in db.execute(f"SELECT quorvel(close, 3) OVER (ORDER BY t {frame}) FROM p")]
    want = core([v for v in series if v is not None], 3)
    assert_same_bits(as_binary32([g for g in got if g is not None], frame), want, frame)


@pytest.mark.parametrize("frame, message", FRAME_REFUSED)
def test_frames_refused(db, series, frame, message):
    with pytest.raises(sqlite3.OperationalError) as error:
        db.execute(f"SELECT quorvel(close, 3) OVER (ORDER BY t {frame}) FROM p").fetchall()
    assert str(error.value).startswith(message)
    assert "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW" in str(error.value)


# Peers: under the default RANGE frame SQLite adds every row of a key before it asks for any of
# their values, so each would get the last peer's output, in an order SQL leaves open. Refused, as
# is a window with no ORDER BY (the whole partition is one frame).
@pytest.mark.parametrize("window", ["ORDER BY t / 2", "", "PARTITION BY t % 2",
                                    "ORDER BY t / 2 RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"])
def test_peers_are_refused(db, series, window):
    with pytest.raises(sqlite3.OperationalError, match=PAST):
        db.execute(f"SELECT quorvel(close, 3) OVER ({window}) FROM p").fetchall()


# ROWS frames take peers one at a time, in the order SQLite reads them: with a tie broken by a
# second key, that order is the user's.
def test_rows_frame_with_a_tie_broken(db, series):
    got = [r[0] for r in db.execute("SELECT quorvel(close, 3) OVER (ORDER BY t / 2, t ROWS "
                                    "UNBOUNDED PRECEDING) FROM p ORDER BY t")]
    want = core([v for v in series if v is not None], 3)
    assert_same_bits(as_binary32([g for g in got if g is not None], "rows"), want, "rows")


@pytest.mark.parametrize("form", ["quorvel(close, t) OVER (ORDER BY t)",
                                  "quorvel(close, 3 + (t > 4)) OVER (ORDER BY t)",
                                  "quorvel(close, 3 + (t > 4))", "quorvel_blob(close, 3 + (t > 4))"])
def test_a_period_that_changes_is_refused(db, series, form):
    with pytest.raises(sqlite3.OperationalError, match="quorvel: the period changed within a series"):
        db.execute(f"SELECT {form} FROM (SELECT * FROM p ORDER BY t)").fetchall()


# Deterministic and innocuous: a view over the functions runs with an untrusted schema.
def test_flags(db, series):
    flags = dict(db.execute("SELECT name, flags FROM pragma_function_list WHERE name LIKE 'quorvel%'"))
    deterministic, innocuous = 0x800, 0x200000
    assert flags and all(f & deterministic and f & innocuous for f in flags.values())
    db.execute("CREATE VIEW v AS SELECT quorvel(close, 3) OVER (ORDER BY t) AS f, "
               "(SELECT quorvel_blob(close, 3) FROM p) AS b FROM p")
    db.execute("PRAGMA trusted_schema = OFF")
    assert len(db.execute("SELECT * FROM v").fetchall()) == len(series)


def nearest_binary32(exact):
    """The binary32 nearest to a Fraction, ties to even: the model, from candidates and exact
    distances."""
    from fractions import Fraction
    guess = np.float32(float(exact))
    candidates = [np.nextafter(guess, np.float32(-np.inf)), guess, np.nextafter(guess, np.float32(np.inf))]
    return min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact), int(c.view(np.uint32)) & 1))


def first_rows(db, values):
    """Each value as the first row of its own partition, whose output is its binary32, bit for bit."""
    db.execute("CREATE TABLE v(k INTEGER PRIMARY KEY, x)")
    db.executemany("INSERT INTO v VALUES (?, ?)", enumerate(values))
    got = [r[0] for r in db.execute("SELECT quorvel(x, 20) OVER (PARTITION BY k ORDER BY k) FROM v ORDER BY k")]
    return as_binary32(got, "first rows")


# Many values at once against the hardware's rounding (binary64) and the exact model (int64),
# over every binade binary32 has, its subnormals and beyond them to zero.
def test_conversions_at_scale(db):
    from fractions import Fraction
    rng = np.random.default_rng(7)
    reals = rng.uniform(1, 2, 20000) * np.exp2(rng.integers(-160, 128, 20000).astype(float))
    reals *= rng.choice([-1.0, 1.0], 20000)
    reals = reals[np.abs(reals) < 3.4028235677973366e38]
    # Midpoints between neighbouring binary32s exactly, where ties to even decides.
    lows = rng.integers(0, 0x7F7FFFFF, 2000).astype(np.uint32).view(np.float32)
    mids = (lows.astype(float) + np.nextafter(lows, np.float32(np.inf)).astype(float)) / 2
    values = np.concatenate([reals, mids])
    assert_same_bits(first_rows(db, values.tolist()), values.astype(np.float32), "reals")
    integers = [int(i) for i in rng.integers(-2**63, 2**63 - 1, 3000, dtype=np.int64)]
    integers += [(1 << s) + d for s in range(25, 63) for d in (-1, 1, (1 << (s - 24)), 3 << (s - 25))]
    db.execute("DROP TABLE v")
    want = np.array([nearest_binary32(Fraction(i)) for i in integers], np.float32)
    assert_same_bits(first_rows(db, integers), want, "integers")


# The host's rounding mode is not the extension's: with it set upward for the queries, the
# conversions and the window's outputs are those of the default mode.
def test_host_rounding_mode(db):
    import ctypes
    import ctypes.util
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    upward = 0x800  # FE_UPWARD on x86
    vectors = golden()[:40]
    load(db, "g", ((n, i, float(x)) for n, v in enumerate(vectors) for i, x in enumerate(v["input"])))
    values = [0.1, 1.000000059604644775390625, -1e-50, 16777217, 2**53 + 2**29 + 1]
    want = [expected(v) for v in vectors]
    want_values = np.array([0.1, 1.0, -0.0, 16777216.0, 2**53 + 2**30], np.float32)
    assert libm.fesetround(upward) == 0
    try:
        rows = db.execute("SELECT vector, quorvel(close, ?) OVER (PARTITION BY vector ORDER BY i) "
                          "FROM g ORDER BY vector, i", (20,)).fetchall()
        firsts = [db.execute("SELECT quorvel(?, 20)", (v,)).fetchone()[0] for v in values]
    finally:
        libm.fesetround(0)
    assert_same_bits(as_binary32(firsts, "values"), want_values, "values")
    for n, v in enumerate(vectors):
        w = core(v["input"], 20)
        assert_same_bits(as_binary32([r[1] for r in rows if r[0] == n], n), w, f"vector {n}")
