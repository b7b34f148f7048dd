#!/usr/bin/python3
"""The SQLite extension's speed against SQLite's own functions, in one session on one table of
10^6 rows of one symbol:

  window  quorvel(close, 20) OVER (ORDER BY t)   /  sum(close) OVER (ORDER BY t)
  batch   quorvel_blob(close, 20)                /  json_group_array(close), group_concat(close)

Each query's result is reduced in SQL (max of the window's rows, length of the aggregate's), so
neither side pays for Python. A run times every query, interleaved, and keeps each one's best of
--repeats; the ratios of a run come from that run only. Prints each run's ratios, then their
median and range.

  /usr/bin/python3 extensions/sqlite/bench.py build/linux/sqlite/quorvel.so [--runs 3]
"""

import argparse
import random
import sqlite3
import statistics
import time

QUERIES = {
    "quorvel": "SELECT max(f) FROM (SELECT quorvel(close, 20) OVER (ORDER BY t) AS f FROM prices)",
    "sum": "SELECT max(f) FROM (SELECT sum(close) OVER (ORDER BY t) AS f FROM prices)",
    "quorvel_blob": "SELECT length(quorvel_blob(close, 20)) FROM (SELECT close FROM prices ORDER BY t)",
    "json_group_array": "SELECT length(json_group_array(close)) FROM (SELECT close FROM prices ORDER BY t)",
    "group_concat": "SELECT length(group_concat(close)) FROM (SELECT close FROM prices ORDER BY t)",
}
RATIOS = [("window", "quorvel", "sum"), ("batch/json", "quorvel_blob", "json_group_array"),
          ("batch/concat", "quorvel_blob", "group_concat")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(args.module)
    # A random walk of prices, as a REAL column keyed by time.
    rng = random.Random(1)
    price, rows = 100.0, []
    for t in range(args.rows):
        price += rng.gauss(0, 0.5)
        rows.append((t, round(price, 2)))
    db.execute("CREATE TABLE prices(t INTEGER PRIMARY KEY, close REAL)")
    db.executemany("INSERT INTO prices VALUES (?, ?)", rows)

    per_run = {name: [] for name, _, _ in RATIOS}
    for run in range(args.runs):
        best = {}
        for _ in range(args.repeats):
            for name, sql in QUERIES.items():
                start = time.perf_counter()
                db.execute(sql).fetchone()
                elapsed = time.perf_counter() - start
                best[name] = min(best.get(name, elapsed), elapsed)
        times = ", ".join(f"{name} {best[name] * 1e3:.1f} ms" for name in QUERIES)
        print(f"run {run + 1}: {times}")
        for name, ours, theirs in RATIOS:
            per_run[name].append(best[ours] / best[theirs])
    for name, ours, theirs in RATIOS:
        r = per_run[name]
        print(f"{name:13} {ours} / {theirs}: median {statistics.median(r):.3f} "
              f"(range {min(r):.3f} to {max(r):.3f}, {len(r)} runs)")


if __name__ == "__main__":
    main()
