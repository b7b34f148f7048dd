"""The extension in the sqlite3 shell, loaded with .load ./quorvel: the golden vectors through the
window function and the batch form, and the messages of a refused value and a refused frame."""

import os
import sqlite3
import subprocess

import numpy as np

from conftest import MODULE, REPO, assert_same_bits, expected, golden

SHELL = os.environ.get("QUORVEL_SQLITE3", "sqlite3")


def shell(database, script):
    # From the extension's folder, so that .load takes the short name users type.
    return subprocess.run([SHELL, "-batch", str(database)], input=".load ./quorvel\n" + script,
                          capture_output=True, text=True, cwd=MODULE.parent, timeout=300)


def test_golden_in_the_shell(tmp_path):
    vectors = golden()
    database = tmp_path / "golden.db"
    # Written from Python, whose binding keeps every bit; SQL text would go through SQLite's
    # decimal reader.
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE g(vector INTEGER, i INTEGER, close)")
        db.execute("CREATE TABLE periods(vector INTEGER PRIMARY KEY, period INTEGER)")
        db.executemany("INSERT INTO g VALUES (?, ?, ?)",
                       ((n, i, float(x)) for n, v in enumerate(vectors) for i, x in enumerate(v["input"])))
        db.executemany("INSERT INTO periods VALUES (?, ?)", ((n, v["period"]) for n, v in enumerate(vectors)))
    done = shell(database, ".mode list\n.separator ' '\n"
                 "SELECT 'w', vector, quorvel(close, period) OVER (PARTITION BY vector ORDER BY i) "
                 "FROM g JOIN periods USING (vector) ORDER BY vector, i;\n"
                 "SELECT 'b', vector, hex((SELECT quorvel_blob(close, period) FROM "
                 "(SELECT close FROM g WHERE g.vector = periods.vector ORDER BY i))) FROM periods;\n")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    window = [[] for _ in vectors]
    blobs = {}
    for line in done.stdout.splitlines():
        form, n, value = line.split(" ")
        if form == "w":
            window[int(n)].append(value)
        else:
            blobs[int(n)] = bytes.fromhex(value)
    assert len(blobs) == len(vectors)
    for n, v in enumerate(vectors):
        what = f"{v['series']} at period {v['period']}"
        want = expected(v)
        # The shell prints a REAL to 15 significant digits, which name a binary32 uniquely (9
        # do). A NaN output prints as an empty NULL, and the sign of a zero is not shown (the
        # module test checks it).
        assert [w == "" for w in window[n]] == np.isnan(want).tolist(), what
        got = np.array([np.nan if w == "" else float(w) for w in window[n]], np.float32)
        zero = (got == 0) & (want == 0)
        got[zero] = want[zero]
        assert_same_bits(got, want, what)
        assert_same_bits(np.frombuffer(blobs[n], "<f4"), want, what)


def test_messages_in_the_shell(tmp_path):
    done = shell(tmp_path / "e.db", "SELECT quorvel('x', 20);\n"
                 "SELECT quorvel(v, 3) OVER (ORDER BY v ROWS 1 PRECEDING) FROM "
                 "(SELECT 1 v UNION ALL SELECT 2 UNION ALL SELECT 3);\n")
    assert "quorvel: value must be a number, got text" in done.stderr
    assert "quorvel: rows cannot leave the window frame" in done.stderr


# docs/sql.md's queries, as written, on a small table of two symbols.
def test_the_docs_queries(tmp_path):
    text = (REPO / "docs" / "sql.md").read_text()
    queries = [block.split("```", 1)[0] for block in text.split("```sql\n")[1:]]
    assert len(queries) == 3
    database = tmp_path / "prices.db"
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE prices(symbol TEXT, t INTEGER, close REAL)")
        db.execute("CREATE TABLE settings(symbol TEXT, period INTEGER)")
        db.executemany("INSERT INTO prices VALUES (?, ?, ?)",
                       [(s, t, 100.0 + t + k) for t in range(30) for k, s in enumerate(["DAX", "FTSE"])])
        db.executemany("INSERT INTO settings VALUES (?, ?)", [("DAX", 20), ("FTSE", 7)])
    for query in queries:
        done = shell(database, query)
        assert done.returncode == 0 and done.stderr == "" and done.stdout, (query, done.stderr)
