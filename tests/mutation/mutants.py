#!/usr/bin/python3
"""Builds the library with one deliberate fault at a time and runs the test programs against each
build: every fault must make some test fail, and the report says which tests caught it.

    /usr/bin/python3 tests/mutation/mutants.py [--work DIR] [MUTANT...]   (Linux)
    ctest -L mutation      (configured with -DQUORVEL_MUTATION=ON: that build's programs)

Without --bin the test programs are first built from the real sources in DIR/base. Each faulty
library is built from a copy of the tree and put first on LD_LIBRARY_PATH, ahead of the programs'
own run path. A control library, built the same way with no fault, must pass every program first.
A fault whose text is no longer in the sources, or that no longer builds, fails the run as a
fault no test catches does: the harness must be brought up to date with the code. Nothing in the
working tree is modified.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The filter, and what it shares with the Python package's helper: coefficients, step, SSE2 chains;
# the other back ends of the chains and their driver; the serial paths and the environment guard
# both libraries share; the stream library.
SOURCES = ("src/Quorvel.cpp", "src/recursion.hpp", "src/chains/common.hpp", "src/chains/sse2.hpp",
           "src/chains/avx2.hpp",
           "src/chains/avx512.hpp", "src/chains/loop.hpp", "src/chains/speculative.hpp", "src/filter.hpp",
           "src/environment.hpp", "src/QuorvelStream.cpp")

# The programs that call the library, with their arguments; gtest ones get --gtest_brief=1.
PROGRAMS = [
    ("test_filter", [], True),
    ("test_golden", [], True),
    ("test_fixtures", [], True),
    ("test_long_series", [], True),
    ("test_fpenv", [], True),
    ("test_loading", [], True),
    ("test_concurrency", [], True),
    ("test_header_c", [], False),
    ("fuzz_replay", [os.path.join(ROOT, "fuzz", "corpus")], False),
    ("test_stream", [], True),
    ("fuzz_stream_replay", [os.path.join(ROOT, "fuzz", "corpus_stream")], False),
]

FMA1 = "s = std::fma(c.feedback1, static_cast<double>(y1), s);"
FMA2 = "s = std::fma(c.feedback2, static_cast<double>(y2), s);"
LINE1 = "s = s + rounded(c.feedback1 * static_cast<double>(y1));"
LINE2 = "s = s + rounded(c.feedback2 * static_cast<double>(y2));"
RESTORE = ("_mm_setcsr((caller_ & ~quorvel::kMxcsrFlags) | "
           "(_mm_getcsr() & quorvel::kMxcsrFlags));")
CMATH = ("src/recursion.hpp", "#include <cstdint>\n", "#include <cmath>\n#include <cstdint>\n")

# The SSE2 step on x86-64, from its sum of the inputs to its last add, as clang-format lays it out.
CHAIN_PAIR_HEAD = ('  "addpd %[x0], %[s]\\n\\t"               \\\n'
                   '  "mulpd %[half_gain], %[s]\\n\\t"        \\\n'
                   '  "movapd %[feedback1], %[t]\\n\\t"       \\\n'
                   '  "mulpd %[y1], %[t]\\n\\t"               \\\n')
CHAIN_PAIR_TERMS = (CHAIN_PAIR_HEAD +
                    '  "addpd %[t], %[s]\\n\\t"                \\\n'
                    '  "mulpd %[feedback2], %[y2]\\n\\t"       \\\n'
                    '  "addpd %[y2], %[s]\\n\\t"               \\\n')
CHAIN_PAIR_TERMS_SWAPPED = (CHAIN_PAIR_HEAD +
                            '  "mulpd %[feedback2], %[y2]\\n\\t" \\\n'
                            '  "addpd %[y2], %[s]\\n\\t" \\\n'
                            '  "addpd %[t], %[s]\\n\\t" \\\n')
# The feedback1 product and its add in the one arithmetic of every AVX2 and AVX-512 step (of a
# pair too).
CHAIN_WIDE_TERM1 = ('  "vmulpd %[feedback1], %[" y1 "], %[" p "]\\n\\t"                 \\\n'
                    '  "vaddpd %[" p "], %[" s "], %[" s "]\\n\\t"                      \\\n')
CHAIN_FUSED1 = '  "vfmadd231pd %[feedback1], %[" y1 "], %[" s "]\\n\\t" \\\n'
# The AVX-512 loads' two shuffles, which deal a lane's two inputs out to the first and the second
# step.
OCTO_DEAL = ('  "vshufps $0x88, %" #w "[b], %" #w "[a], %" #w "[t]\\n\\t"                \\\n'
             '  "vshufps $0xdd, %" #w "[b], %" #w "[a], %" #w "[a]\\n\\t"\n')
OCTO_DEAL_SWAPPED = ('  "vshufps $0xdd, %" #w "[b], %" #w "[a], %" #w "[t]\\n\\t" \\\n'
                     '  "vshufps $0x88, %" #w "[b], %" #w "[a], %" #w "[a]\\n\\t"\n')
# The AVX-512 pair in three parts (chains/loop.hpp's dealt_turn): the last turn's outputs never
# stored, and every turn's stored where the turn after it writes.
OCTO_LAST_STORE = ("      (Chains::template store_dealt<stores_of<kWarmup>(kRegister)>(\n"
                   "           at, p[kRegister] - 2, out1[kRegister], out2[kRegister]),\n"
                   "       ...);\n")
OCTO_LATE_STORE = "    Chains::template store_dealt<kStores>(at, p - 2, out1, out2);"
# The same in the streamed loop's registers not staged: the last turn's outputs never stored, and
# stored where the turn after it writes.
STREAMED_LAST_STORE = ("  ((kRegister < kStreamed ? void()\n"
                       "                          : Chains::template store_dealt<Stores::kAll>(\n"
                       "                                at, p[kRegister] - 2, out1[kRegister], out2[kRegister])),\n"
                       "   ...);\n")
STREAMED_LATE_STORE = "                                at, p[kRegister] - 2, out1[kRegister], out2[kRegister])),"
# The AVX-512 chains' outputs gathered for the lines written past the caches: lanes 1 and 2 each
# put in the other's line.
OCTO_STAGE = ('  "vmovhps %x[b], 64(%[stage])\\n\\t"   \\\n'
              '  "vmovlps %x[t], 128(%[stage])\\n\\t"  \\\n')
OCTO_STAGE_SWAPPED = ('  "vmovhps %x[b], 128(%[stage])\\n\\t" \\\n'
                      '  "vmovlps %x[t], 64(%[stage])\\n\\t" \\\n')

# The separate-array loop with the previous outputs kept as the unrounded binary64 sums; the real
# one is renamed out of the way.
BINARY64_STATE = """void filter_separate(const Coefficients& c, const float* input, std::int32_t count, float* output) {
  float x1 = input[1];
  double y1 = input[1];
  double y2 = input[0];
  for (std::int32_t i = 2; i < count; ++i) {
    const float x0 = input[i];
    double s = static_cast<double>(x0) + static_cast<double>(x1);
    s = s * c.half_gain;
    s = s + rounded(c.feedback1 * y1);
    s = s + rounded(c.feedback2 * y2);
    output[i] = static_cast<float>(s);
    x1 = x0;
    y2 = y1;
    y1 = s;
  }
}
[[maybe_unused]] void filter_separate_unused("""

# name: edits, each (pattern, replacement) in whichever of SOURCES holds the pattern, or
# (path, pattern, replacement);
# every pattern must occur exactly once.
MUTANTS = {
    "fma_both": [CMATH, (LINE1, FMA1), (LINE2, FMA2)],
    "fma_feedback1": [CMATH, (LINE1, FMA1)],
    "fma_feedback2": [CMATH, (LINE2, FMA2)],
    "feedback_order": [(LINE1 + "\n  " + LINE2, LINE2 + "\n  " + LINE1)],
    "feedback_grouped": [(LINE1 + "\n  " + LINE2,
                          "s = s + (rounded(c.feedback1 * static_cast<double>(y1)) + "
                          "rounded(c.feedback2 * static_cast<double>(y2)));")],
    "binary64_state": [("void filter_separate(", BINARY64_STATE)],
    # gain * x0 + gain * x1; with the halved gain each product is the defined one halved, exactly.
    "gain_distributed": [("double s = static_cast<double>(x0) + static_cast<double>(x1);\n"
                          "  s = s * c.half_gain;",
                          "double s = rounded(static_cast<double>(x0) * c.half_gain) + "
                          "rounded(static_cast<double>(x1) * c.half_gain);")],
    "exponent_decimal": [("0xC011C4D23DFAE25E", "0xC011C4D23DFAE25F")],
    "angle_decimal": [("0x406FD0A3D70A3D70", "0x406FD0A3D70A3D71")],
    "radians_pi": [("0x3F91DF46A2506B91", "0x3F91DF46A2529D39")],
    "platform_exp_cos": [CMATH, ("detail::exp_cos_cr(exponent, angle)",
                                 "detail::ExpCos{std::exp(exponent), std::cos(angle)}")],
    "no_environment_guard": [("_mm_setcsr(quorvel::kMxcsrDefault | (caller_ & quorvel::kMxcsrFlags));",
                              "")],
    "copy_through_double": [("std::uint32_t bits;\n  std::memcpy(&bits, from, sizeof bits);\n"
                             "  std::memcpy(to, &bits, sizeof bits);",
                             "volatile float one = 1.0f;\n  *to = *from * one;")],
    "in_place_as_separate": [("filter_in_place(c, output, count);",
                              "filter_separate(c, input, count, output);"),
                             ("void filter_in_place(", "[[maybe_unused]] void filter_in_place(")],
    "overlap_as_separate": [("filter_overlapping(c, input, count, output);",
                             "filter_separate(c, input, count, output);"),
                            ("void filter_overlapping(", "[[maybe_unused]] void filter_overlapping(")],
    "writes_past_count": [("for (std::int32_t i = begin; i < end; ++i) {\n    const float x0",
                           "for (std::int32_t i = begin; i <= end; ++i) {\n    const float x0")],
    "count_one_writes_two": [("if (count == 1) {\n    return;\n  }", "")],
    # The guard's restore: every caller bit but the sticky flags comes back, the flags raised
    # during the call stay raised, and bits beyond the standard sixteen are the caller's too.
    "restore_drops_caller_settings": [(RESTORE, "_mm_setcsr(quorvel::kMxcsrDefault | "
                                                "(_mm_getcsr() & quorvel::kMxcsrFlags));")],
    "restore_drops_raised_flags": [(RESTORE, "_mm_setcsr(caller_);")],
    "restore_standard_bits_only": [(RESTORE, "_mm_setcsr((caller_ & 0xFFFFU & ~quorvel::kMxcsrFlags) | "
                                             "(_mm_getcsr() & quorvel::kMxcsrFlags));")],
    "restore_skipped": [(RESTORE, "")],
    # The halved gain, halved wrongly or stored narrower, and gain formed in another order. Left
    # out as equivalent, since halving is exact for every operand a call can see (see step()):
    # RN(RN(s * gain) / 2) as defined, RN(s / 2 * gain), and RN(0.5 - f1 / 2 - f2 / 2) for gain / 2.
    "gain_not_halved": [("return {gain / kTwo, feedback1, feedback2};",
                         "return {gain, feedback1, feedback2};")],
    "gain_halved_twice": [("s = s * c.half_gain;\n  s = s + rounded(",
                           "s = s * c.half_gain / kTwo;\n  s = s + rounded(")],
    "half_gain_binary32": [("return {gain / kTwo, feedback1, feedback2};",
                            "return {static_cast<float>(gain / kTwo), feedback1, feedback2};")],
    "gain_reassociated": [("const double gain = (kOne - feedback1) - feedback2;",
                           "const double gain = kOne - (feedback1 + feedback2);")],
    # In place, input[i-1] kept in a register from the original input instead of read back
    # overwritten (the whole path replaced is in_place_as_separate above; this is the loop itself).
    "in_place_original_input": [("float y1 = series[1];\n  float y2 = series[0];",
                                 "float x1 = series[1];\n  float y1 = series[1];\n  float y2 = series[0];"),
                                ("const float y = step(c, series[i], y1, y1, y2);",
                                 "const float x0 = series[i];\n    const float y = step(c, x0, x1, y1, y2);\n"
                                 "    x1 = x0;")],
    # In place taken as separate arrays on a long series too, where the chains would read inputs
    # already overwritten.
    "in_place_speculates": [("if (input == output) {\n    filter_in_place(c, output, count);\n  } else if (",
                             "if (input == output || "),
                            ("void filter_in_place(", "[[maybe_unused]] void filter_in_place(")],
    # The chains' own arithmetic, written as asm: on x86-64 the feedback2 term added before the
    # feedback1 term, and with AVX2 the feedback1 product fused into its add.
    "chains_feedback_order": [(CHAIN_PAIR_TERMS, CHAIN_PAIR_TERMS_SWAPPED)],
    "chains_fused_wide": [(CHAIN_WIDE_TERM1, CHAIN_FUSED1)],
    # The AVX-512 chains: the two steps of a pair each given the other's inputs.
    "chains_steps_swapped_widest": [(OCTO_DEAL, OCTO_DEAL_SWAPPED)],
    "chains_last_turn_unstored_widest": [(OCTO_LAST_STORE, "")],
    "chains_late_store_misplaced_widest": [(OCTO_LATE_STORE, OCTO_LATE_STORE.replace("p - 2", "p"))],
    # Long series whose lines some chains write past the caches: two lanes' outputs each staged
    # in the other's line (AVX-512), and the rest of the segments after the last line left out.
    "chains_staged_lanes_swapped_widest": [(OCTO_STAGE, OCTO_STAGE_SWAPPED)],
    "streamed_rest_dropped": [("      run_chains<Chains, false>(c, input, segment, to, warmup + segment, "
                               "output, x1, y1, y2, kEach);\n", "")],
    "streamed_last_turn_unstored_widest": [(STREAMED_LAST_STORE, "")],
    "streamed_last_store_misplaced_widest": [(STREAMED_LATE_STORE,
                                              STREAMED_LATE_STORE.replace("] - 2,", "],"))],
    # The chained path: a repair that gives up one output before its segment's end, and
    # coincidence judged by value, which takes -0 for +0.
    "repair_stops_early": [("for (; !coincided && i < end; ++i) {",
                            "for (; !coincided && i < end - 1; ++i) {")],
    # The long periods' plan runs fewer registers of chains than the back end has; the tail taken
    # to start after the segments of all of them leaves the last ones' elements unwritten.
    "tail_after_all_registers": [("  filter_tail(c, input, 2 + warmup + kChains * segment, count, output);",
                                  "  filter_tail(c, input, 2 + warmup + kWidth * Chains::kRegisters * segment,"
                                  " count, output);")],
    # The stream library: amend redoing the last step from the state after it, the state a long
    # push leaves taken one element off, a load that trusts fields no series gives, the bank's
    # 256-bit lanes with their feedback terms swapped (the 128-bit ones are the forced test's, which
    # builds the source itself), and the single-value push's copies for elements 0
    # and 1 taken through the step.
    "amend_from_wrong_state": [("  before.x1 = s.x2;", "  before.x1 = s.x1;")],
    "long_push_state_off_by_one": [("        s.y3 = out[rest - 3];", "        s.y3 = out[rest - 2];")],
    "load_trusts_fields": [("  if (!reachable) {", "  if (!reachable && s.count < 0) {")],
    "bank_feedback_swapped": [("(feedback1 + i), _mm256_cvtps_pd(_mm_loadu_ps(y1s + i))",
                               "(feedback1 + i), _mm256_cvtps_pd(_mm_loadu_ps(y2s + i))"),
                              ("(feedback2 + i), _mm256_cvtps_pd(_mm_loadu_ps(y2s + i))",
                               "(feedback2 + i), _mm256_cvtps_pd(_mm_loadu_ps(y1s + i))")],
    # The bank's 512-bit lanes: the feedback1 product fused into its add (the searched fixtures,
    # which the stream test runs through a bank, tell it apart) and the feedback terms swapped.
    "bank_fused_widest": [("  __m512d t = _mm512_mul_pd(doubles_zmm<kMasked>(a.feedback1 + i, mask), y1);\n"
                           "  __asm__(\"\" : \"+v\"(t));  // a rounded product, never fused with the add\n"
                           "  s = _mm512_add_pd(s, t);\n",
                           "  s = _mm512_fmadd_pd(doubles_zmm<kMasked>(a.feedback1 + i, mask), y1, s);\n"
                           "  __m512d t;\n")],
    "bank_feedback_swapped_widest": [("(a.feedback1 + i, mask), y1)", "(a.feedback1 + i, mask), y2)"),
                                     ("(a.feedback2 + i, mask), y2)", "(a.feedback2 + i, mask), y1)")],
    "push_one_steps_copies": [("  if (count >= 2) [[likely]] {\n    y = step(",
                               "  if (count >= 0) [[likely]] {\n    y = step(")],
    "coincidence_by_value": [("return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);",
                              "return a == b;")],
}

# Faults that only some CPUs can show, with the /proc/cpuinfo flag they need. MXCSR bits beyond the
# standard sixteen exist only with AMD's misaligned SSE mode (bit 17 its mask); elsewhere no caller
# can set them, so there the fault is still applied and built but not run, and the report says so.
# A flag written "!flag" must be absent: a bank runs its AVX-512 lanes where the CPU has AVX-512F,
# and so its AVX2 ones only where it has not. The AVX2 and AVX-512 chains share one arithmetic
# (chains/common.hpp), which a CPU with either runs at the searched fixtures' period and count.
NEEDS_CPU_FLAG = {"restore_standard_bits_only": ("misalignsse",),
                  "chains_fused_wide": ("avx2",),
                  "bank_feedback_swapped": ("avx2", "!avx512f"),
                  "chains_steps_swapped_widest": ("avx512f",), "bank_fused_widest": ("avx512f",),
                  "chains_last_turn_unstored_widest": ("avx512f",),
                  "chains_late_store_misplaced_widest": ("avx512f",),
                  "bank_feedback_swapped_widest": ("avx512f",),
                  "chains_staged_lanes_swapped_widest": ("avx512f",),
                  "streamed_last_turn_unstored_widest": ("avx512f",),
                  "streamed_last_store_misplaced_widest": ("avx512f",),
                  "streamed_rest_dropped": ("avx2",)}


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            return set(re.findall(r"^flags\s*:(.*)$", f.read(), re.M)[0].split())
    except (OSError, IndexError):
        return set()


# What the library's build needs from the tree.
TREE = ("CMakeLists.txt", "LICENSE", "cmake", "include", "src")


class Stale(Exception):
    pass


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0:
        raise subprocess.CalledProcessError(p.returncode, cmd, p.stdout)
    return p.stdout


def configure(args, src, build, tests):
    cmd = [args.cmake, "-S", src, "-B", build, "-G", args.generator, "-DCMAKE_BUILD_TYPE=Release",
           "-DQUORVEL_BUILD_CLI=OFF", "-DQUORVEL_BUILD_SQLITE=OFF",
           "-DQUORVEL_BUILD_BENCH=OFF", "--no-warn-unused-cli",
           "-DQUORVEL_PYTHON_PACKAGE=OFF",
           "-DQUORVEL_BUILD_TESTS=" + ("ON" if tests else "OFF")]
    if args.c_compiler:
        cmd.append("-DCMAKE_C_COMPILER=" + args.c_compiler)
    if args.cxx_compiler:
        cmd.append("-DCMAKE_CXX_COMPILER=" + args.cxx_compiler)
    run(cmd + args.cmake_arg)


def apply(name, edits):
    """The mutated files, {relative path: text}; Stale if a pattern is not there exactly once."""
    texts = {}

    def text(path):
        if path not in texts:
            with open(os.path.join(ROOT, path)) as f:
                texts[path] = f.read()
        return texts[path]

    for edit in edits:
        if len(edit) == 3:
            path, pattern, replacement = edit
        else:
            pattern, replacement = edit
            holding = [p for p in SOURCES if pattern in text(p)]
            path = holding[0] if len(holding) == 1 else SOURCES[0]
        text(path)
        found = texts[path].count(pattern)
        if found != 1:
            first = pattern.strip().splitlines()[0]
            raise Stale("%r is in %s %d times, not once" % (first, path, found))
        texts[path] = texts[path].replace(pattern, replacement)
    return texts


def build_library(args, name, texts):
    tree = os.path.join(args.work, name)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for part in TREE:
        src = os.path.join(ROOT, part)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(tree, part))
        elif os.path.exists(src):
            shutil.copy(src, os.path.join(tree, part))
    for path, text in texts.items():
        with open(os.path.join(tree, path), "w") as f:
            f.write(text)
    build = os.path.join(tree, "build")
    configure(args, tree, build, False)
    run([args.cmake, "--build", build, "--target", "Quorvel", "QuorvelStream"])
    return os.path.join(build, "bin")


def run_programs(args, library_dir):
    """Each program that failed against the library in library_dir, with what failed in it."""
    env = dict(os.environ, LD_LIBRARY_PATH=library_dir)
    failed = {}
    for program, extra, gtest in PROGRAMS:
        cmd = [os.path.join(args.bin, program)] + extra + (["--gtest_brief=1"] if gtest else [])
        p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, errors="replace", timeout=600)
        if p.returncode != 0:
            names = sorted(set(re.findall(r"^\[  FAILED  \] ([^\s,]+)", p.stdout, re.M)))
            failed[program] = (names, p.returncode, p.stdout)
    return failed


def describe(name, failed):
    parts = []
    for program, (names, code, _) in failed.items():
        # The fixture named for this fault first, then a few others.
        names = sorted(names, key=lambda n: ("catches_" + name) not in n)
        shown = ", ".join(names[:3]) + (" and %d more" % (len(names) - 3) if len(names) > 3 else "")
        parts.append("%s: %s" % (program, shown or "exit %d" % code))
    return "; ".join(parts)


def mutant(args, name, edits):
    """(name, caught, report line, the programs that failed)."""
    try:
        texts = apply(name, edits)
    except Stale as e:
        return name, False, "STALE: %s" % e, {}
    try:
        library = build_library(args, name, texts)
    except subprocess.CalledProcessError as e:
        tail = "\n".join(e.output.strip().splitlines()[-15:])
        return name, False, "DOES NOT BUILD:\n%s" % tail, {}
    for flag in NEEDS_CPU_FLAG.get(name, ()):
        if flag.startswith("!") and flag[1:] in cpu_flags():
            return name, None, "built, not run: this CPU has %s" % flag[1:], {}
        if not flag.startswith("!") and flag not in cpu_flags():
            return name, None, "built, not run: this CPU has no %s" % flag, {}
    failed = run_programs(args, library)
    return name, bool(failed), describe(name, failed) if failed else "NOT CAUGHT", failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/quorvel-mutants", help="scratch directory")
    parser.add_argument("--bin", help="directory of the built test programs (default: build them)")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--c-compiler", default="gcc")
    parser.add_argument("--cxx-compiler", default="g++")
    parser.add_argument("--cmake-arg", action="append", default=[],
                        help="another configure argument, e.g. -DCMAKE_CXX_FLAGS_RELEASE=-O2")
    parser.add_argument("--jobs", type=int, default=4, help="faulty libraries built at once")
    parser.add_argument("only", nargs="*", help="run only these mutants")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    unknown = [m for m in args.only if m not in MUTANTS]
    if unknown:
        parser.error("no mutant %s; there are: %s" % (", ".join(unknown), ", ".join(MUTANTS)))

    if not args.bin:
        base = os.path.join(args.work, "base")
        configure(args, ROOT, base, True)
        run([args.cmake, "--build", base, "--target"] + [p for p, _, _ in PROGRAMS])
        args.bin = os.path.join(base, "bin")
    missing = [p for p, _, _ in PROGRAMS if not os.path.isfile(os.path.join(args.bin, p))]
    if missing:
        raise SystemExit("not built in %s: %s" % (args.bin, ", ".join(missing)))

    # The harness itself: the sources as they are, built the same way, must pass everything.
    control = run_programs(args, build_library(args, "control", {}))
    if control:
        for program, (_, _, output) in control.items():
            print(output[-3000:])
        raise SystemExit("the unmodified library fails %s: fix that before judging the faults"
                         % ", ".join(control))
    print("%-30s every program passes" % "control", flush=True)

    chosen = {n: e for n, e in MUTANTS.items() if not args.only or n in args.only}
    bad = []
    not_run = []
    fixtures_only = 0  # faults that only the searched fixtures tell apart
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(mutant, args, n, e) for n, e in chosen.items()]
        for future in futures:  # in the table's order
            name, caught, line, failed = future.result()
            print("%-30s %s" % (name, line), flush=True)
            if caught is None:
                not_run.append(name)
            elif not caught:
                bad.append(name)
            elif set(failed) == {"test_fixtures"}:
                fixtures_only += 1
    ran = len(chosen) - len(not_run)
    summary = ("%d of %d faults caught, %d of them only by the searched fixtures"
               % (ran - len(bad), ran, fixtures_only))
    print(summary + ("; not run on this CPU: " + ", ".join(not_run) if not_run else ""))
    if bad:
        raise SystemExit("faults no test caught, or that no longer apply or build: "
                         + ", ".join(bad))
    # docs/testing.md quotes this line, as a CPU like the one it names prints it; a fault added or
    # dropped must not leave it behind. Every CPU leaves some fault not run (AVX-512's chains or
    # AVX2's, say), so the line is compared where the same faults were left out as it says.
    line = summary + ("; not run on this CPU: " + ", ".join(not_run) if not_run else "")
    if not args.only:
        with open(os.path.join(ROOT, "docs", "testing.md"), encoding="utf-8") as f:
            quoted = [" ".join(q.split()) for q in re.findall(
                r"`(\d+\s+of\s+\d+\s+faults\s+caught,\s+\d+\s+of\s+them\s+only\s+by\s+the"
                r"\s+searched\s+fixtures(?:;\s+not\s+run\s+on\s+this\s+CPU:[^`]*)?)`", f.read())]
        if len(quoted) != 1:
            raise SystemExit("docs/testing.md should quote this run's last line once; it quotes %d"
                             % len(quoted))
        if quoted[0].split("; not run on this CPU: ")[1:] != line.split("; not run on this CPU: ")[1:]:
            print("docs/testing.md quotes a run that left out other faults than this CPU did; "
                  "its line is not compared here")
        elif quoted[0] != line:
            raise SystemExit("docs/testing.md quotes \"%s\"; this run says \"%s\": bring it up "
                             "to date" % (quoted[0], line))


if __name__ == "__main__":
    main()
