"""The extension's cost against PostgreSQL's own work, in one session of a throw-away server:

  window    quorvel(close, 20) OVER (ORDER BY t)  /  sum(close) OVER (ORDER BY t)   goal <= 1.5
  array     quorvel_filter(array_agg(close), 20)  /  array_agg(close)               goal <= 1.2

on a table of 10^6 rows of one symbol. Each run times every query --repeats times, interleaved
in rotating order, and takes each query's median time (the machine is shared: one slow repeat says little); its
ratios are those medians'. The median ratio of the runs is reported with its range. Both window queries feed an
outer sum, so that neither result travels to the client.

  /usr/bin/python3 extensions/postgresql/bench.py [--runs 3] [--rows 1000000] [build folder]
"""

import argparse
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
import server  # noqa: E402

QUERIES = {
    "quorvel window": "SELECT sum(q) FROM (SELECT quorvel(close, 20) OVER (ORDER BY t) q FROM prices) s",
    "sum window": "SELECT sum(q) FROM (SELECT sum(close) OVER (ORDER BY t) q FROM prices) s",
    "quorvel_filter": "SELECT cardinality(quorvel_filter(array_agg(close), 20)) FROM prices",
    "array_agg": "SELECT cardinality(array_agg(close)) FROM prices",
}
RATIOS = {"window": ("quorvel window", "sum window"), "array": ("quorvel_filter", "array_agg")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "linux"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--pg-config", default="pg_config")
    parser.add_argument("--work-mem", default="4MB",
                        help="work_mem (PostgreSQL's default 4MB; 1GB sorts the window queries in memory)")
    args = parser.parse_args()
    stage = os.path.join(os.path.abspath(args.build), "extensions", "postgresql", "stage")
    if not os.path.isdir(stage):
        sys.exit(f"no staged extension in {stage}: cmake --build --preset linux --target quorvel_postgresql")

    with server.Server(args.pg_config, stage) as db:
        db.sql("CREATE EXTENSION quorvel;"
               "CREATE TABLE prices (symbol text, t int, close real);"
               # A random walk around 100, one symbol, in t order.
               "SELECT setseed(0.25);"
               f"INSERT INTO prices SELECT 'AAA', g, (100 + sum(random() - 0.5) OVER (ORDER BY g))::real "
               f"FROM generate_series(1, {args.rows}) g;"
               "VACUUM ANALYZE prices;")
        names = list(QUERIES)
        # One session: the settings, a warm-up of every query, then the runs.
        script = [f"SET work_mem = '{args.work_mem}';", "SET max_parallel_workers_per_gather = 0;"]
        script += [QUERIES[n] + ";" for n in names]
        script.append("\\timing on")
        # Each repeat in another rotation of the order: a query that follows the window queries'
        # big sorts pays for their memory going back, so every query follows each other alike.
        order = []
        for k in range(args.runs * args.repeats):
            order += names[k % len(names):] + names[:k % len(names)]
        script += [QUERIES[n] + ";" for n in order]
        done = db.psql("\n".join(script) + "\n")
        if done.returncode != 0:
            sys.exit(done.stderr)
        times = [float(t) for t in re.findall(r"^Time: ([0-9.]+) ms", done.stdout, re.M)]
        if len(times) != args.runs * args.repeats * len(names):
            sys.exit(f"expected {args.runs * args.repeats * len(names)} timings, got:\n{done.stdout}")
        version = db.sql("SHOW server_version").strip()

    block = args.repeats * len(names)
    runs = []
    for i in range(args.runs):
        timed = list(zip(order[i * block:(i + 1) * block], times[i * block:(i + 1) * block]))
        runs.append({n: statistics.median(t for m, t in timed if m == n) for n in names})
    print(f"PostgreSQL {version}, {args.rows} rows, {args.runs} runs of {args.repeats} repeats "
          "(median ms per query in each run)")
    for n in names:
        print(f"  {n:16} " + "  ".join(f"{r[n]:9.1f}" for r in runs))
    for ratio, (top, bottom) in RATIOS.items():
        values = sorted(r[top] / r[bottom] for r in runs)
        print(f"{ratio:7} {top} / {bottom}: median {statistics.median(values):.2f} "
              f"(range {values[0]:.2f} to {values[-1]:.2f})")


if __name__ == "__main__":
    main()
