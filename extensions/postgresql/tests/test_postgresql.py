"""The extension in a real server: its window function and array function against the golden
vectors and the core library's batch call, bit for bit, and its rules for NULLs, peers, frames
and bad input.

  test_postgresql.py <pg_config> <staged install> <libQuorvel.so> <repository root>

Exits 77 (skipped) when pg_config or the server's programs are missing.
"""

import ctypes
import os
import random
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server  # noqa: E402

PG_CONFIG, STAGE, LIBRARY, ROOT = sys.argv[1:5]
GENERATED = os.path.join(ROOT, "tests", "support", "generated")
db = None


# ---- References: the core library's batch call ------------------------------------------------

_core = ctypes.CDLL(LIBRARY)
_core.Quorvel.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_int32, ctypes.c_int32,
                          ctypes.POINTER(ctypes.c_float)]
_core.Quorvel.restype = None


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def bits_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def batch(bits, period):
    """The core library's output bits for the series of binary32 bits, separate arrays."""
    n = len(bits)
    source = (ctypes.c_uint32 * max(n, 1))(*bits)
    out = (ctypes.c_uint32 * max(n, 1))()
    _core.Quorvel(ctypes.cast(source, ctypes.POINTER(ctypes.c_float)), period, n,
                  ctypes.cast(out, ctypes.POINTER(ctypes.c_float)))
    return list(out)[:n]


def with_nulls(bits, period):
    """The rule for NULL rows: they do not advance the series, and their output is the one before
    (None before any value)."""
    outputs = iter(batch([b for b in bits if b is not None], period))
    result, last = [], None
    for b in bits:
        if b is not None:
            last = next(outputs)
        result.append(last)
    return result


def is_nan(bits):
    return (bits & 0x7F800000) == 0x7F800000 and (bits & 0x007FFFFF) != 0


def same(got, want, index):
    """Bits equal; from element 2 on any NaN matches any NaN, as the golden vectors say."""
    if got is None or want is None:
        return got is want
    return got == want or (index >= 2 and is_nan(got) and is_nan(want))


# ---- Getting data in and out bit for bit -----------------------------------------------------

def copy_binary(table, columns, rows):
    """Loads rows into table through COPY's binary format, so that every float keeps its bits.
    columns: (name, kind) with kind 'int4', 'int8', 'text', 'bits4' (binary32 bits) or 'bits8'."""
    packers = {"int4": lambda v: struct.pack(">i", v), "int8": lambda v: struct.pack(">q", v),
               "text": lambda v: v.encode(), "bits4": lambda v: struct.pack(">I", v),
               "bits8": lambda v: struct.pack(">Q", v)}
    data = bytearray(b"PGCOPY\n\xff\r\n\0" + struct.pack(">ii", 0, 0))
    for row in rows:
        data += struct.pack(">h", len(columns))
        for (_, kind), value in zip(columns, row):
            if value is None:
                data += struct.pack(">i", -1)
            else:
                field = packers[kind](value)
                data += struct.pack(">i", len(field)) + field
    data += struct.pack(">h", -1)
    with tempfile.NamedTemporaryFile(suffix=".copy", delete=False) as f:
        f.write(data)
    try:
        db.sql(f"\\copy {table} ({', '.join(n for n, _ in columns)}) FROM '{f.name}' WITH (FORMAT binary)\n")
    finally:
        os.unlink(f.name)


def hex_bits(expression):
    return f"encode(float4send({expression}), 'hex')"


def rows(sql):
    """The query's rows as lists of fields; a field that is a hex bit pattern stays text."""
    lines = db.sql(sql).split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line.split("|") for line in lines]


def as_bits(field):
    return None if field == "" else int(field, 16)


def error_of(sql):
    done = db.psql(sql)
    return done.stderr if done.returncode != 0 else None


def read_table(name, table):
    """A table of the shared plain-text format: its declared count and records as dicts."""
    declared, fields, records, current = None, None, [], None
    with open(os.path.join(GENERATED, name)) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split(" ")
            if parts[0] == "table":
                current = parts[1]
                if current == table:
                    declared = int(parts[2])
            elif parts[0] == "fields":
                if current == table:
                    fields = parts[1:]
            elif current == table:
                records.append(dict(zip(fields, parts)))
    if declared != len(records):
        raise ValueError(f"{name}: table {table} declares {declared} records, holds {len(records)}")
    return records


def bit_list(text):
    return [int(b, 16) for b in text.split(",")] if text != "-" else []


def series_table(name, value_kind="real"):
    db.sql(f"DROP TABLE IF EXISTS {name}; CREATE TABLE {name} "
           f"(sym text, t int, c {value_kind}, p bigint);")


# ---- The tests ---------------------------------------------------------------------------------

class Golden(unittest.TestCase):
    """Every golden vector with separate arrays, through the window function and the array
    function. The in-place vectors hold an in-place call's bits, which neither can make."""

    @classmethod
    def setUpClass(cls):
        records = read_table("golden.txt", "golden")
        cls.records = [r for r in records if r["in_place"] == "0"]
        cls.in_place = len(records) - len(cls.records)
        db.sql("CREATE TABLE golden_records (rec int, period bigint);"
               "CREATE TABLE golden_values (rec int, i int, v real);")
        copy_binary("golden_records", [("rec", "int4"), ("period", "int8")],
                    [(k, int(r["period"])) for k, r in enumerate(cls.records)])
        copy_binary("golden_values", [("rec", "int4"), ("i", "int4"), ("v", "bits4")],
                    [(k, i, b) for k, r in enumerate(cls.records) for i, b in enumerate(bit_list(r["input"]))])

    def check(self, got):
        by_record = {}
        for rec, i, bits in got:
            by_record.setdefault(int(rec), []).append((int(i), as_bits(bits)))
        self.assertEqual(len(by_record), len(self.records))
        for k, r in enumerate(self.records):
            want = bit_list(r["expected"])
            have = [b for _, b in sorted(by_record[k])]
            self.assertEqual(len(have), len(want), f"{r['series']} at {r['period']}")
            for i, (g, w) in enumerate(zip(have, want)):
                if not same(g, w, i):
                    self.fail(f"{r['series']} at period {r['period']}, element {i}: "
                              f"got {g:08X}, want {w:08X}")

    def test_counts(self):
        self.assertEqual((len(self.records), self.in_place), (573, 16))

    def test_window(self):
        self.check(rows(f"""SELECT rec, i, {hex_bits('quorvel(v, period) OVER (PARTITION BY rec ORDER BY i)')}
                            FROM golden_values JOIN golden_records USING (rec)"""))

    def test_array(self):
        self.check(rows(f"""SELECT rec, u.i - 1, {hex_bits('u.x')}
                            FROM (SELECT rec, quorvel_filter(array_agg(v ORDER BY i), min(period)) a
                                  FROM golden_values JOIN golden_records USING (rec) GROUP BY rec) s,
                                 unnest(a) WITH ORDINALITY u(x, i)"""))


class Symbols(unittest.TestCase):
    """Several symbols interleaved in one table, stored out of order, each with its period: each
    partition is its own series, in ORDER BY's order, whatever the storage order."""

    def test_interleaved(self):
        rng = random.Random(20261226)
        periods = {"AAA": 20, "BBB": 7, "CCC": -3, "DDD": 1000000000}
        series = {s: [bits_of(struct.unpack('<f', struct.pack('<f', 100 + rng.gauss(0, 5)))[0])
                      for _ in range(300)] for s in periods}
        table = [(s, t, b, periods[s]) for s in periods for t, b in enumerate(series[s])]
        rng.shuffle(table)
        for kind in ("real", "double precision"):
            with self.subTest(kind=kind):
                series_table("prices", kind)
                copy_binary("prices", [("sym", "text"), ("t", "int4"),
                                       ("c", "bits4" if kind == "real" else "bits8"), ("p", "int8")],
                            [(s, t, b if kind == "real" else
                              struct.unpack("<Q", struct.pack("<d", f32(b)))[0], p)
                             for s, t, b, p in table])
                got = rows(f"SELECT sym, t, {hex_bits('quorvel(c, p) OVER (PARTITION BY sym ORDER BY t)')} "
                           "FROM prices")
                self.assertEqual(len(got), len(table))
                for s, t, bits in got:
                    want = batch(series[s], periods[s])[int(t)]
                    self.assertTrue(same(as_bits(bits), want, int(t)), f"{s} row {t}: {bits} vs {want:08X}")


class Nulls(unittest.TestCase):
    """A row whose value or period is NULL does not advance the series; its output is the one
    before it, NULL before the first value. quorvel_filter gives the same for NULL elements."""

    def test_window_and_array(self):
        values = [None, None, 1628.75, 1613.63, None, 1606.51, 1621.04, None, None, 1618.16, 1610.61, None]
        bits = [None if v is None else bits_of(v) for v in values]
        want = with_nulls(bits, 3)
        series_table("gaps")
        copy_binary("gaps", [("sym", "text"), ("t", "int4"), ("c", "bits4"), ("p", "int8")],
                    [("A", t, b, 3) for t, b in enumerate(bits)]
                    # A NULL period skips the row as a NULL value does.
                    + [("B", t, b if b is not None else bits[2], 3 if b is not None else None)
                       for t, b in enumerate(bits)])
        for sym in ("A", "B"):
            got = [as_bits(r[0]) for r in rows(
                f"SELECT {hex_bits('quorvel(c, p) OVER (ORDER BY t)')} FROM gaps WHERE sym = '{sym}' ORDER BY t")]
            self.assertEqual(got, want, sym)
        for cast in ("", "::double precision"):
            got = [as_bits(r[0]) for r in rows(
                f"SELECT {hex_bits('x')} FROM unnest(quorvel_filter((SELECT array_agg(c{cast} ORDER BY t) "
                f"FROM gaps WHERE sym = 'A'), 3)) WITH ORDINALITY u(x, i) ORDER BY i")]
            self.assertEqual(got, want, cast)

    def test_all_null(self):
        self.assertEqual(db.sql("SELECT quorvel(NULL::real, 20); SELECT quorvel(1::real, NULL);"
                                "SELECT quorvel_filter('{NULL,NULL}'::real[], 5);"
                                "SELECT quorvel_filter('{1,2}'::real[], NULL) IS NULL;"),
                         "\n\n{NULL,NULL}\nt\n")


class Frames(unittest.TestCase):
    """What each window frame gives: peers under the default RANGE frame share the output after
    their whole group; a frame that ends elsewhere shifts which output a row sees; a frame that
    does not start at the partition's first row, or leaves rows out, is refused."""

    @classmethod
    def setUpClass(cls):
        # Peers hold equal values, so that their order among themselves cannot change a bit.
        cls.t = [1, 2, 2, 3, 4, 4, 4, 5, 6]
        values = [10.5, 11.25, 11.25, 9.75, 12.0, 12.0, 12.0, 13.5, 8.25]
        cls.bits = [bits_of(v) for v in values]
        cls.out = batch(cls.bits, 4)
        series_table("peers")
        copy_binary("peers", [("sym", "text"), ("t", "int4"), ("c", "bits4"), ("p", "int8")],
                    [("A", t, b, 4) for t, b in zip(cls.t, cls.bits)])

    def window(self, frame):
        return [as_bits(r[0]) for r in rows(
            f"SELECT {hex_bits(f'quorvel(c, p) OVER (ORDER BY t {frame})')} FROM peers ORDER BY t")]

    def test_peers_default_range(self):
        last_of_group = {t: i for i, t in enumerate(self.t)}
        want = [self.out[last_of_group[t]] for t in self.t]
        self.assertEqual(self.window(""), want)
        self.assertEqual(self.window("RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"), want)

    def test_rows(self):
        self.assertEqual(self.window("ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"), self.out)
        self.assertEqual(self.window("ROWS UNBOUNDED PRECEDING"), self.out)

    def test_other_ends(self):
        n = len(self.out)
        self.assertEqual(self.window("ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING"),
                         [self.out[-1]] * n)
        self.assertEqual(self.window("ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING"),
                         self.out[1:] + [self.out[-1]])
        self.assertEqual(self.window("ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING"),
                         [None] + self.out[:-1])

    def test_plain_aggregate(self):
        got = rows(f"SELECT {hex_bits('quorvel(c, p ORDER BY t)')} FROM peers GROUP BY sym")
        self.assertEqual([as_bits(r[0]) for r in got], [self.out[-1]])

    def test_refused(self):
        start = "the window frame must start at UNBOUNDED PRECEDING"
        for frame, message in [("ROWS BETWEEN 2 PRECEDING AND CURRENT ROW", start),
                               ("ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING", start),
                               ("RANGE BETWEEN 1 PRECEDING AND CURRENT ROW", start),
                               ("GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW", start),
                               ("ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW EXCLUDE CURRENT ROW",
                                "the window frame must not exclude rows"),
                               ("RANGE UNBOUNDED PRECEDING EXCLUDE TIES", "the window frame must not exclude rows")]:
            with self.subTest(frame=frame):
                error = error_of(f"SELECT quorvel(c, p) OVER (ORDER BY t {frame}) FROM peers")
                self.assertIsNotNone(error)
                self.assertIn(message, error)


class Inputs(unittest.TestCase):
    """The shared input cases: binary64 values rounded once to binary32 or refused, and periods
    taken as int32 or refused, through the window function and the array function."""

    def test_values(self):
        cases = read_table("input_cases.txt", "values")
        ran = missing = 0
        db.sql("DROP TABLE IF EXISTS cases; CREATE TABLE cases (name text, v double precision);")
        copy_binary("cases", [("name", "text"), ("v", "bits8")],
                    [(c["name"], int(c["value"], 16)) for c in cases if c["value"] != "-"])
        for c in cases:
            with self.subTest(case=c["name"]):
                if c["outcome"] == "missing":
                    # SQL has no missing number but NULL, which an aggregate skips (Nulls above).
                    missing += 1
                    continue
                window = f"SELECT {hex_bits('quorvel(v, 20) OVER ()')} FROM cases WHERE name = '{c['name']}'"
                array = (f"SELECT {hex_bits('(quorvel_filter(ARRAY[1, v], 20))[2]')} "
                         f"FROM cases WHERE name = '{c['name']}'")
                if c["outcome"] == "accepted":
                    self.assertEqual(db.sql(window).strip().upper(), c["bits"])
                    self.assertEqual(db.sql(array).strip().upper(), c["bits"])
                else:
                    value = db.sql(f"SELECT v FROM cases WHERE name = '{c['name']}'").strip()
                    self.assertIn(f"quorvel: value {value} is beyond binary32's range", error_of(window))
                    self.assertIn(f"quorvel: value {value} at subscript 2 is beyond binary32's range",
                                  error_of(array))
                ran += 1
        self.assertEqual((ran, missing), (31, 1))

    def test_periods(self):
        cases = read_table("input_cases.txt", "periods")
        ran = missing = 0
        for c in cases:
            with self.subTest(case=c["name"]):
                if c["outcome"] == "missing":
                    missing += 1  # a NULL period: the row is skipped, the array function gives NULL
                    continue
                literal = c["text"]
                window = (f"SELECT {hex_bits(f'quorvel(x, {literal}) OVER (ORDER BY i)')} "
                          "FROM unnest('{1,2,3}'::real[]) WITH ORDINALITY u(x, i) ORDER BY i")
                array = f"SELECT {hex_bits('x')} FROM unnest(quorvel_filter('{{1,2,3}}'::real[], {literal})) x"
                if c["outcome"] == "accepted":
                    # The series is 1, 2, 3, as the case's input says.
                    self.assertEqual(bit_list(c["input"]), [0x3F800000, 0x40000000, 0x40400000])
                    want = [int(b, 16) for b in c["expected"].split(",")]
                    for sql in (window, array):
                        got = [as_bits(r[0]) for r in rows(sql)]
                        self.assertTrue(all(same(g, w, i) for i, (g, w) in enumerate(zip(got, want))), got)
                        self.assertEqual(len(got), 3)
                elif c["outcome"] == "range":
                    for sql in (window, array):
                        self.assertIn(f"quorvel: period {literal} is out of range", error_of(sql))
                else:  # a fraction or an exponent: no function takes a numeric period
                    for sql in (window, array):
                        self.assertIn("does not exist", error_of(sql))
                ran += 1
        self.assertEqual((ran, missing), (9, 1))


class BadInput(unittest.TestCase):
    """Each refusal, with its message."""

    def test_messages(self):
        cases = [
            ("SELECT quorvel(x, CASE WHEN i < 3 THEN 20 ELSE 30 END) OVER (ORDER BY i) "
             "FROM unnest('{1,2,3,4}'::real[]) WITH ORDINALITY u(x, i)",
             "quorvel: the period changed from 20 to 30 within one series"),
            ("SELECT quorvel(x, 3000000000) OVER () FROM unnest('{1}'::real[]) x",
             "quorvel: period 3000000000 is out of range"),
            ("SELECT quorvel('abc', 20)", 'invalid input syntax for type double precision: "abc"'),
            ("SELECT quorvel('abc'::text, 20)", "function quorvel(text, integer) does not exist"),
            ("SELECT quorvel_filter('{a}'::real[], 2)", 'invalid input syntax for type real: "a"'),
            ("SELECT quorvel_filter('{{1,2},{3,4}}'::real[], 2)",
             "quorvel_filter: the series must be a one-dimensional array, not 2-dimensional"),
            ("SELECT quorvel_filter(ARRAY[1, 2, 1e300]::float8[], 2)",
             "quorvel: value 1e+300 at subscript 3 is beyond binary32's range"),
            # A call without its period, or with one too many arguments; the transition function
            # takes an internal state, which no SQL value can be, so it cannot be called alone.
            ("SELECT quorvel(1::real)", "function quorvel(real) does not exist"),
            ("SELECT quorvel(1::real, 20, 3)", "function quorvel(real, integer, integer) does not exist"),
            ("SELECT quorvel_transition(NULL::internal, 1::real, 20)", "cannot cast type unknown to internal"),
        ]
        for sql, message in cases:
            with self.subTest(sql=sql):
                error = error_of(sql)
                self.assertIsNotNone(error, "no error")
                self.assertIn(message, error)

    def test_empty_and_bounds(self):
        # An empty array gives an empty one; a lower bound other than 1 is kept.
        self.assertEqual(db.sql("SELECT quorvel_filter('{}'::real[], 5);"
                                "SELECT array_lower(quorvel_filter('[0:2]={1,2,3}'::real[], 5), 1);"),
                         "{}\n0\n")


class Docs(unittest.TestCase):
    """The queries of docs/sql.md's PostgreSQL section, run as they are written, on a table of
    several symbols: the window query row for row, the array and the aggregate per symbol."""

    def test_the_docs_queries(self):
        with open(os.path.join(ROOT, "docs", "sql.md")) as f:
            text = f.read()
        section = text[text.index("## PostgreSQL"):]
        block = section.split("```postgresql\n", 1)[1].split("```", 1)[0]
        statements = [s.strip() for s in block.split(";") if s.strip()]
        self.assertTrue(statements[0].startswith("CREATE EXTENSION quorvel"))
        queries = statements[1:]
        self.assertEqual(len(queries), 3)
        rng = random.Random(7)
        series = {s: [bits_of(struct.unpack("<f", struct.pack("<f", rng.uniform(90, 110)))[0]) for _ in range(60)]
                  for s in ("AAA", "BBB")}
        db.sql("DROP TABLE IF EXISTS prices; CREATE TABLE prices (symbol text, t int, close real);")
        copy_binary("prices", [("symbol", "text"), ("t", "int4"), ("close", "bits4")],
                    [(s, t, b) for s in series for t, b in enumerate(series[s])])
        want = {s: batch(b, 20) for s, b in series.items()}

        def real(text):
            return bits_of(float(text))  # extra_float_digits=3: the text round-trips to its bits

        settings = "SET extra_float_digits = 3;\n"
        got = rows(settings + queries[0])
        self.assertEqual(len(got), 120)
        for symbol, t, _, filtered in got:
            self.assertEqual(real(filtered), want[symbol][int(t)], f"{symbol} row {t}")
        for symbol, array in rows(settings + queries[1]):
            self.assertEqual([real(x) for x in array.strip("{}").split(",")], want[symbol], symbol)
        for symbol, last in rows(settings + queries[2]):
            self.assertEqual(real(last), want[symbol][-1], symbol)


def main():
    global db
    try:
        instance = server.Server(PG_CONFIG, STAGE)
    except server.Unavailable as why:
        print(f"postgresql: {why}; skipped (apt-get install postgresql-15 postgresql-server-dev-15)")
        return server.SKIP
    with instance:
        db = instance
        db.sql("CREATE EXTENSION quorvel;")
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
