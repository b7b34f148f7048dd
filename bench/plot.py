#!/usr/bin/python3
"""The benchmark's JSON as a table of ratios, a plot, or both.

    plot.py --table linux=build/linux/bench-linux.json win32=build/win32/bench-win32.json
    plot.py --plot docs/bench.png linux=... win32=...
    plot.py --plot-periods docs/bench-periods.png linux=... win32=...

Each ratio divides two figures of the same run. Of a run's repetitions, the fastest counts: on a
shared machine other work only ever adds time, so the minimum is the least disturbed estimate of
what the code costs. Every run must hold every row the benchmark reports, each with one positive
time per repetition; otherwise this exits non-zero before printing or drawing anything.
"""
import argparse
import json
import math
import sys

COUNTS = (8, 64, 1_000, 10_000, 1_000_000, 10_000_000)
LONG = (10_000, 1_000_000, 10_000_000)  # the chain-bound goal is for series of these lengths
SERIAL = {
    "library": COUNTS,
    "chain_bound": COUNTS,
    "literal": COUNTS,
    "library_in_place": LONG,
    "literal_in_place": LONG,
}
# Under a caller's MXCSR: only where there is one (x86).
CALLER = {"library_caller_mxcsr": (8, 10_000), "literal_guarded": (8, 10_000)}
THREADS = ("library_threads", "chain_bound_threads")
# Long series by period, each against the chain bound timed in the same group.
PERIODS = (1, 2, 5, 10, 20, 50, 100, 150, 200, 250, 300, 400, 500, 700, 1000, 2000)
PERIOD_COUNT = 1_000_000
# The long periods again at 10^7 elements, against the chain bound timed in their own group.
LONG_PERIODS = (300, 500, 1000, 2000)
LONG_PERIOD_COUNT = 10_000_000
PERIOD_ROWS = {"chain_bound_by_period": (PERIOD_COUNT, LONG_PERIOD_COUNT),
               **{f"library_period_{p}": (PERIOD_COUNT,) for p in PERIODS}}
for p in LONG_PERIODS:
    PERIOD_ROWS[f"library_period_{p}"] += (LONG_PERIOD_COUNT,)
# Ratio goals for periods 5 to 200 by platform; any other period must not be slower than the bound.
SPECULATIVE_GOALS = {"linux x86_64": 0.25, "windows x86": 0.55}
OTHER_PERIODS_GOAL = 1.05
# A series whose chains' segments, split evenly, would be whole 4 KB ways apart (period 20).
WAYS_APART = 983_239
WAYS_APART_ROWS = {"library_ways_apart": (WAYS_APART,), "chain_bound_ways_apart": (WAYS_APART,)}
PER_THREAD = 100_000
# Throughput floors (x86-64 Linux): the step's operations without its dependency, whole vectors
# loaded and stored, for AVX2 and AVX-512 (its rows only where the CPU has it), and memcpy. Goals
# for the library over each at periods 5 to 200, and for its aggregate throughput on one long
# series per hardware thread against memcpy's on the same threads.
FLOOR_COUNTS = (1_000_000, 10_000_000)
FLOORS = ("floor_avx2", "floor_avx512")
FLOOR_GOALS = {"floor_avx2": 1.25, "floor_avx512": 1.4}
THREADS_LONG = ("library_threads_long", "memcpy_threads_long")
MEMCPY_GOAL = 0.8
GOALS = {"chain": 1.05, "call8": 1.25, "scaling": 0.9}
TITLES = {"linux": "Linux, GCC: libQuorvel.so", "linux-clang": "Linux, Clang: libQuorvel.so",
          "win32": "32-bit Windows: Quorvel.dll under Wine",
          "win64": "64-bit Windows: Quorvel.dll under Wine"}


class Run:
    """One JSON report: ns per element by (name, count), elements per second by (name, threads)."""

    def __init__(self, label, path):
        self.label = label
        self.path = path
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.context = data["context"]
        reps = self.context["repetitions"]
        self.ns = {}
        self.rate = {}
        for row in data["rows"]:
            name, count, threads, calls, ns = (row[k] for k in ("name", "count", "threads", "calls", "ns"))
            key = (name, threads if name in THREADS + THREADS_LONG else count)
            if key in self.ns or key in self.rate:
                self.fail(f"{key} reported twice")
            if len(ns) != reps or calls < 1 or count < 1 or threads < 1 or min(ns) <= 0:
                self.fail(f"{key}: expected {reps} positive times and positive sizes, got {row}")
            best = min(ns) * 1e-9
            if name in THREADS + THREADS_LONG:
                if name in THREADS and count != PER_THREAD:
                    self.fail(f"{key}: {count} elements per thread, expected {PER_THREAD}")
                self.rate[key] = threads * calls * count / best
            else:
                self.ns[key] = best * 1e9 / (calls * count)
        for key, value in list(self.ns.items()) + list(self.rate.items()):
            if not math.isfinite(value) or value <= 0:
                self.fail(f"{key}: {value}")
        expected = dict(SERIAL, **PERIOD_ROWS, **WAYS_APART_ROWS)
        if "x86" in self.context["platform"]:
            expected.update(CALLER)
        expected["memcpy"] = FLOOR_COUNTS
        self.floors = [f for f in FLOORS if (f, FLOOR_COUNTS[0]) in self.ns]
        if self.context["platform"] == "linux x86_64" and "floor_avx2" not in self.floors:
            self.fail("no floor_avx2 rows")
        for f in self.floors:
            expected[f] = FLOOR_COUNTS
            expected[f"{f}_by_period"] = (PERIOD_COUNT,)
        for name, counts in expected.items():
            for c in counts:
                self.need(self.ns, (name, c))
        cores = self.context["hardware_threads"]
        self.thread_counts = [n for n in (1, 2, 4, 8) if n < cores] + [cores]
        for name in THREADS:
            for n in self.thread_counts:
                self.need(self.rate, (name, n))
        for name in THREADS_LONG:
            self.need(self.rate, (name, cores))

    def fail(self, what):
        raise SystemExit(f"{self.path}: {what}")

    def need(self, table, key):
        if key not in table:
            self.fail(f"no result for {key}")
        return table[key]

    def per_element(self, name, count):
        return self.need(self.ns, (name, count))

    def scaling(self, name, n):
        return self.need(self.rate, (name, n)) / (n * self.need(self.rate, (name, 1)))


def verdict(value, goal, at_most):
    met = value <= goal if at_most else value >= goal
    return f"goal {'<=' if at_most else '>='} {goal}: {'met' if met else 'NOT met'}"


def print_table(run):
    ctx = run.context
    quick = ", quick pass" if ctx.get("quick") else ""
    print(f"\n## {run.label}: {ctx['platform']}, {ctx['compiler']}, "
          f"fastest of {ctx['repetitions']} repetitions{quick}\n")
    print(f"library: {ctx['library']}\n")
    print("| count | library ns/elem | chain bound ns/elem | literal ns/elem | library / chain bound | library / literal |")
    print("|---:|---:|---:|---:|---:|---:|")
    for c in COUNTS:
        q, b, lit = (run.per_element(n, c) for n in ("library", "chain_bound", "literal"))
        print(f"| {c} | {q:.3f} | {b:.3f} | {lit:.3f} | {q / b:.3f} | {q / lit:.3f} |")
    chain = max(run.per_element("library", c) / run.per_element("chain_bound", c) for c in LONG)
    call8 = run.per_element("library", 8) / run.per_element("literal", 8)
    vs_literal = [run.per_element("library", c) / run.per_element("literal", c) for c in LONG]
    print(f"\nworst library / chain bound, 10^4 to 10^7 elements: {chain:.3f} "
          f"({verdict(chain, GOALS['chain'], True)})")
    print(f"8 elements, library / literal: {call8:.3f} ({verdict(call8, GOALS['call8'], True)})")
    print(f"10^4 to 10^7 elements, library / literal: {min(vs_literal):.3f} to {max(vs_literal):.3f}")

    print("\n| count | library in place ns/elem | literal in place ns/elem | in place / chain bound "
          "| library in place / literal in place |")
    print("|---:|---:|---:|---:|---:|")
    for c in LONG:
        p, lp = run.per_element("library_in_place", c), run.per_element("literal_in_place", c)
        print(f"| {c} | {p:.3f} | {lp:.3f} | {p / run.per_element('chain_bound', c):.3f} | {p / lp:.3f} |")

    if ("library_caller_mxcsr", 8) in run.ns:
        print(f"\nCaller's MXCSR {ctx['caller_mxcsr']:#06x} (flush to zero, denormals are zero, every "
              "exception unmasked), ns per element:\n")
        print("| count | library, default settings | library, caller's settings | literal with a guard, "
              "caller's settings | library caller's / default | library / guarded literal |")
        print("|---:|---:|---:|---:|---:|---:|")
        for c in CALLER["library_caller_mxcsr"]:
            d, h, g = (run.per_element(n, c) for n in ("library", "library_caller_mxcsr", "literal_guarded"))
            print(f"| {c} | {d:.3f} | {h:.3f} | {g:.3f} | {h / d:.3f} | {h / g:.3f} |")

    ratios = period_ratios(run)
    print(f"\nLong series, {PERIOD_COUNT} elements, separate arrays, by period:\n")
    print("| period | library ns/elem | library / chain bound |")
    print("|---:|---:|---:|")
    bound = run.per_element("chain_bound_by_period", PERIOD_COUNT)
    for p in PERIODS:
        print(f"| {p} | {ratios[p] * bound:.3f} | {ratios[p]:.3f} |")
    inner = max(ratios[p] for p in PERIODS if 5 <= p <= 200)
    outer = max(ratios[p] for p in PERIODS if not 5 <= p <= 200)
    goal = SPECULATIVE_GOALS.get(ctx["platform"])
    print(f"\nworst library / chain bound, periods 5 to 200: {inner:.3f}"
          + (f" ({verdict(inner, goal, True)})" if goal else ""))
    print(f"worst library / chain bound, other periods: {outer:.3f} "
          f"({verdict(outer, OTHER_PERIODS_GOAL, True)})")

    print(f"\nLong periods, {LONG_PERIOD_COUNT} elements, separate arrays:\n")
    print("| period | library ns/elem | library / chain bound |")
    print("|---:|---:|---:|")
    bound = run.per_element("chain_bound_by_period", LONG_PERIOD_COUNT)
    for p in LONG_PERIODS:
        q = run.per_element(f"library_period_{p}", LONG_PERIOD_COUNT)
        print(f"| {p} | {q:.3f} | {q / bound:.3f} |")
    ways = (run.per_element("library_ways_apart", WAYS_APART)
            / run.per_element("chain_bound_ways_apart", WAYS_APART))
    print(f"\nlibrary / chain bound, {WAYS_APART} elements (split evenly, segments whole 4 KB ways "
          f"apart): {ways:.3f} (at {PERIOD_COUNT} elements: {ratios[int(ctx['period'])]:.3f})")

    print(f"\n| threads | library elements/s | library scaling (of N x one thread) | chain bound scaling |")
    print("|---:|---:|---:|---:|")
    for n in run.thread_counts:
        lib = run.need(run.rate, ("library_threads", n))
        print(f"| {n} | {lib:.4g} | {run.scaling('library_threads', n):.3f} "
              f"| {run.scaling('chain_bound_threads', n):.3f} |")
    low = min(run.scaling("library_threads", n) for n in run.thread_counts)
    print(f"\nlowest library thread scaling: {low:.3f} ({verdict(low, GOALS['scaling'], False)})")
    print_floors(run)


def print_floors(run):
    print("\nAgainst the throughput floors and memcpy of the same bytes, separate arrays, period "
          f"{run.context['period']}:\n")
    names = ("memcpy",) + tuple(run.floors)
    print("| count | library ns/elem | " + " | ".join(f"{f} ns/elem" for f in names) + " | "
          + " | ".join(f"library / {f}" for f in names) + " |")
    print("|---:|---:|" + "---:|" * (2 * len(names)))
    for c in FLOOR_COUNTS:
        q = run.per_element("library", c)
        floors = [run.per_element(f, c) for f in names]
        print(f"| {c} | {q:.3f} | " + " | ".join(f"{f:.3f}" for f in floors) + " | "
              + " | ".join(f"{q / f:.3f}" for f in floors) + " |")
    inner = [p for p in PERIODS if 5 <= p <= 200]
    print(f"\nBy period, {PERIOD_COUNT} elements:\n")
    print("| period | library ns/elem | " + " | ".join(f"library / {f}" for f in run.floors) + " |")
    print("|---:|---:|" + "---:|" * len(run.floors))
    by = {f: run.per_element(f"{f}_by_period", PERIOD_COUNT) for f in run.floors}
    for p in inner:
        q = run.per_element(f"library_period_{p}", PERIOD_COUNT)
        print(f"| {p} | {q:.3f} | " + " | ".join(f"{q / by[f]:.3f}" for f in run.floors) + " |")
    for f in run.floors:
        worst = max([run.per_element(f"library_period_{p}", PERIOD_COUNT) / by[f] for p in inner]
                    + [run.per_element("library", c) / run.per_element(f, c) for c in FLOOR_COUNTS])
        print(f"\nworst library / {f}, periods 5 to 200 and period {run.context['period']} at "
              f"10^6 and 10^7: {worst:.3f} ({verdict(worst, FLOOR_GOALS[f], True)})")
    if ("chained_arithmetic_avx512", PERIOD_COUNT) in run.ns:
        # The chains' arithmetic with nothing loaded, stored or shuffled: with registers enough for
        # its throughput, and with the library's 32 and 24 chains; and a step's latency in 512-bit
        # registers (8 chains' steps per step of the register).
        floor = run.per_element("floor_avx512", PERIOD_COUNT)
        print("\n| the chains' arithmetic alone | ns per step of a chain | / floor_avx512 |")
        print("|---|---:|---:|")
        for name, label in (("chained_arithmetic_avx512", "64 chains, 8 registers"),
                            ("chained_arithmetic_32_avx512", "32 chains, 4 registers"),
                            ("chained_arithmetic_24_avx512", "24 chains, 3 registers")):
            ns = run.per_element(name, PERIOD_COUNT)
            print(f"| {label} | {ns:.3f} | {ns / floor:.3f} |")
        latency = 8 * run.per_element("step_latency_avx512", PERIOD_COUNT)
        print(f"\na step's latency in 512-bit registers: {latency:.3f} ns, "
              f"{latency / run.per_element('chain_bound', PERIOD_COUNT):.3f} x the chain bound's")
    cores = run.context["hardware_threads"]
    lib, copy = (run.need(run.rate, (n, cores)) for n in THREADS_LONG)
    print(f"\n{cores} threads, one long series each: library {lib:.4g} elements/s, memcpy {copy:.4g}; "
          f"library / memcpy: {lib / copy:.3f} ({verdict(lib / copy, MEMCPY_GOAL, False)})")


def period_ratios(run):
    bound = run.per_element("chain_bound_by_period", PERIOD_COUNT)
    return {p: run.per_element(f"library_period_{p}", PERIOD_COUNT) / bound for p in PERIODS}


def plot_periods(runs, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    floored = [run for run in runs if run.floors]
    fig, axes = plt.subplots(1, 1 + bool(floored), figsize=(7 * (1 + bool(floored)), 4.2),
                             squeeze=False)
    ax = axes[0][0]
    for run, style in zip(runs, ("o-", "s-", "D-", "^-")):
        ratios = period_ratios(run)
        ax.plot(PERIODS, [ratios[p] for p in PERIODS], style, label=TITLES.get(run.label, run.label))
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_xscale("log")
    ax.set_xlabel("period")
    ax.set_ylabel(f"library / chain bound, {PERIOD_COUNT:,} elements")
    ax.set_ylim(0, 1.15)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    if floored:
        # The library in ns per element over the periods, and each floor as a level: it has no period.
        ax = axes[0][1]
        for run, style in zip(floored, ("o-", "s-", "D-", "^-")):
            title = TITLES.get(run.label, run.label)
            ax.plot(PERIODS, [run.per_element(f"library_period_{p}", PERIOD_COUNT) for p in PERIODS],
                    style, label=f"library, {title}")
            for f, line in zip(run.floors, ("--", ":")):
                ax.axhline(run.per_element(f"{f}_by_period", PERIOD_COUNT), linestyle=line,
                           color=ax.lines[-1].get_color(), label=f"{f}, {title}")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("period")
        ax.set_ylabel(f"ns per element, {PERIOD_COUNT:,} elements")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(out, dpi=110)


def plot(runs, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, axes = plt.subplots(1, len(runs), figsize=(6 * len(runs), 4.2), sharey=True, squeeze=False)
    styles = {"library": ("library", "o-"), "library_in_place": ("library, in place", "D-"),
              "chain_bound": ("chain bound", "s--"), "literal": ("literal loop", "^:"),
              "literal_in_place": ("literal loop, in place", "v:")}
    for ax, run in zip(axes[0], runs):
        for name, (legend, style) in styles.items():
            points = sorted((c, ns) for (n, c), ns in run.ns.items() if n == name)
            ax.plot([c for c, _ in points], [ns for _, ns in points], style, label=legend)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_yticks([1, 2, 3, 5, 7, 10, 20, 30])
        ax.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_xlabel("elements per call")
        ax.set_title(TITLES.get(run.label, run.label))
        ax.grid(True, which="both", alpha=0.3)
    axes[0][0].set_ylabel("ns per element (fastest of the repetitions)")
    axes[0][0].legend()
    fig.tight_layout()
    fig.savefig(out, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", action="store_true", help="print the ratios as Markdown tables")
    parser.add_argument("--plot", metavar="PNG", help="draw ns per element against count")
    parser.add_argument("--plot-periods", metavar="PNG",
                        help="draw the long-series ratio to the chain bound against the period")
    parser.add_argument("runs", nargs="+", metavar="LABEL=JSON")
    args = parser.parse_args()
    runs = []
    for r in args.runs:
        label, sep, path = r.partition("=")
        if not sep:
            parser.error(f"{r}: expected LABEL=JSON")
        runs.append(Run(label, path))
    if args.table:
        for run in runs:
            print_table(run)
    if args.plot:
        plot(runs, args.plot)
    if args.plot_periods:
        plot_periods(runs, args.plot_periods)
    return 0


if __name__ == "__main__":
    sys.exit(main())
