#!/usr/bin/python3
"""The benchmark's JSON (Google Benchmark's layout, or the shim's) as a table of ratios or a plot.

    plot_bench.py --table linux=build/linux/bench-linux.json win32=build/win32/bench-win32.json
    plot_bench.py --plot docs/bench.png linux=... win32=...

Each ratio divides two figures of the same run. Of a run's repetitions, the fastest counts: on a
shared machine other work only ever adds time, so the minimum is the least disturbed estimate of
what the code costs. Fails (non-zero exit) if a run lacks a benchmark the table needs.
"""
import argparse
import json
import math
import sys

SERIAL = ("BM_Quorvel", "BM_ChainBound", "BM_Literal", "BM_QuorvelInPlace")
THREADS = ("BM_QuorvelThreads", "BM_ChainBoundThreads")
LONG = 10_000  # the chain-bound goal is for series of this length and longer
TITLES = {"linux": "Linux: libQuorvel.so", "win32": "32-bit Windows: Quorvel.dll under Wine"}


def family(name):
    return name.split("/", 1)[0]


def load(path):
    """ns per element by family and count, and elements per second by family and thread count."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    per_element = {}
    throughput = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        if b["time_unit"] != "ns":
            raise SystemExit(f"{path}: {b['name']}: time unit {b['time_unit']}, expected ns")
        count = int(b["elements"])
        fam = family(b["run_name"])
        if fam in THREADS:
            # Iterations are summed over the threads and real_time is the threads' mean wall time
            # per iteration, so count / real_time is the throughput of all threads together.
            rate = count / (b["real_time"] * 1e-9)
            key = (fam, b["threads"])
            throughput[key] = max(throughput.get(key, 0.0), rate)
            # cpu_time is the threads' summed CPU time per iteration: count / cpu_time is the speed
            # of one thread while it runs, which other work on the machine does not lower.
            # A run too short for the CPU clock's resolution has none (Wine's clock is coarse).
            if b["cpu_time"] > 0:
                per_thread = count / (b["cpu_time"] * 1e-9)
                key = (fam + ":cpu", b["threads"])
                throughput[key] = max(throughput.get(key, 0.0), per_thread)
        elif fam in SERIAL:
            ns = b["real_time"] / count
            key = (fam, count)
            per_element[key] = min(per_element.get(key, math.inf), ns)
    if not per_element or not throughput:
        raise SystemExit(f"{path}: no benchmark results")
    return data["context"], per_element, throughput


def need(table, key, path):
    if key not in table:
        raise SystemExit(f"{path}: no result for {key}")
    return table[key]


def print_table(runs):
    for label, path in runs:
        context, per_element, throughput = load(path)
        counts = sorted({c for (_, c) in per_element})
        print(f"\n## {label} ({context.get('quorvel_library', path)})\n")
        print("| count | library ns/elem | chain bound ns/elem | literal ns/elem | library / chain bound | library / literal |")
        print("|---:|---:|---:|---:|---:|---:|")
        for c in counts:
            q = need(per_element, ("BM_Quorvel", c), path)
            b = need(per_element, ("BM_ChainBound", c), path)
            lit = need(per_element, ("BM_Literal", c), path)
            print(f"| {c} | {q:.3f} | {b:.3f} | {lit:.3f} | {q / b:.3f} | {q / lit:.3f} |")
        long_ratios = [need(per_element, ("BM_Quorvel", c), path) / need(per_element, ("BM_ChainBound", c), path)
                       for c in counts if c >= LONG]
        call8 = need(per_element, ("BM_Quorvel", 8), path) / need(per_element, ("BM_Literal", 8), path)
        print(f"\nworst library / chain bound at {LONG} elements and more: {max(long_ratios):.3f} (goal <= 1.05)")
        print(f"count 8, library / literal: {call8:.3f} (goal <= 1.25)")
        in_place = [c for c in counts if ("BM_QuorvelInPlace", c) in per_element]
        if in_place:
            print("\n| count | in place ns/elem | in place / chain bound |")
            print("|---:|---:|---:|")
            for c in in_place:
                p = per_element[("BM_QuorvelInPlace", c)]
                print(f"| {c} | {p:.3f} | {p / need(per_element, ('BM_ChainBound', c), path):.3f} |")
        lib_one = need(throughput, ("BM_QuorvelThreads", 1), path)
        chain_one = need(throughput, ("BM_ChainBoundThreads", 1), path)
        cpu_one = throughput.get(("BM_QuorvelThreads:cpu", 1))
        print("\n| threads | library elements/s | library scaling (x N of one thread) | chain bound scaling "
              "| library speed per running thread (x one thread) |")
        print("|---:|---:|---:|---:|---:|")
        for n in sorted(n for (f, n) in throughput if f == "BM_QuorvelThreads"):
            lib = throughput[("BM_QuorvelThreads", n)]
            chain = need(throughput, ("BM_ChainBoundThreads", n), path)
            cpu = throughput.get(("BM_QuorvelThreads:cpu", n))
            speed = f"{cpu / cpu_one:.3f}" if cpu and cpu_one else "n/a"
            print(f"| {n} | {lib:.4g} | {lib / (n * lib_one):.3f} | {chain / (n * chain_one):.3f} | {speed} |")


def plot(runs, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, axes = plt.subplots(1, len(runs), figsize=(6 * len(runs), 4.2), sharey=True, squeeze=False)
    styles = {"BM_Quorvel": ("library", "o-"), "BM_QuorvelInPlace": ("library, in place", "D-"),
              "BM_ChainBound": ("chain bound", "s--"), "BM_Literal": ("literal, no guard", "^:")}
    for ax, (label, path) in zip(axes[0], runs):
        _, per_element, _ = load(path)
        for fam, (name, style) in styles.items():
            points = sorted((c, ns) for (f, c), ns in per_element.items() if f == fam)
            ax.plot([c for c, _ in points], [ns for _, ns in points], style, label=name)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_yticks([1, 2, 3, 5, 7, 10, 20, 30])
        ax.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_xlabel("elements per call")
        ax.set_title(TITLES.get(label, label))
        ax.grid(True, which="both", alpha=0.3)
    axes[0][0].set_ylabel("ns per element (fastest of the repetitions)")
    axes[0][0].legend()
    fig.tight_layout()
    fig.savefig(out, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--table", action="store_true", help="print the ratios as Markdown tables")
    mode.add_argument("--plot", metavar="PNG", help="draw ns per element against count")
    parser.add_argument("runs", nargs="+", metavar="LABEL=JSON")
    args = parser.parse_args()
    runs = []
    for r in args.runs:
        label, sep, path = r.partition("=")
        if not sep:
            parser.error(f"{r}: expected LABEL=JSON")
        runs.append((label, path))
    if args.table:
        print_table(runs)
    else:
        plot(runs, args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
