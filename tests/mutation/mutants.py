#!/usr/bin/python3
"""Builds the library with one deliberate fault at a time and runs the test programs against each
build: every fault must make some test fail, and the report says which tests caught it.

    /usr/bin/python3 tools/golden/mutants.py [work-dir]      (Linux, default /tmp/quorvel-mutants)

The test programs are built once from the real sources; each faulty library is built from a copy of
the tree and put first on LD_LIBRARY_PATH, ahead of the programs' own run path. Nothing in the
working tree is modified.
"""

import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTS = ["test_filter", "test_golden", "test_fixtures", "test_fpenv", "test_loading"]

FMA1 = "s = std::fma(c.feedback1, static_cast<double>(y1), s);"
FMA2 = "s = std::fma(c.feedback2, static_cast<double>(y2), s);"
LINE1 = "s = s + rounded(c.feedback1 * static_cast<double>(y1));"
LINE2 = "s = s + rounded(c.feedback2 * static_cast<double>(y2));"

BINARY64_STATE = """void filter_separate(const Coefficients& c, const float* input, std::int32_t count, float* output) {
  float x1 = input[1];
  double y1 = input[1];
  double y2 = input[0];
  for (std::int32_t i = 2; i < count; ++i) {
    const float x0 = input[i];
    double s = static_cast<double>(x0) + static_cast<double>(x1);
    s = s * c.gain;
    s = s / kTwo;
    s = s + rounded(c.feedback1 * y1);
    s = s + rounded(c.feedback2 * y2);
    output[i] = static_cast<float>(s);
    x1 = x0;
    y2 = y1;
    y1 = s;
  }
}
[[maybe_unused]] void filter_separate_unused("""

# name: list of (pattern, replacement); each pattern must occur in src/Quorvel.cpp.
MUTANTS = {
    "fma_both": [(LINE1, FMA1), (LINE2, FMA2)],
    "fma_feedback1": [(LINE1, FMA1)],
    "fma_feedback2": [(LINE2, FMA2)],
    "feedback_order": [(LINE1 + "\n  " + LINE2, LINE2 + "\n  " + LINE1)],
    "feedback_grouped": [(LINE1 + "\n  " + LINE2,
                          "s = s + (rounded(c.feedback1 * static_cast<double>(y1)) + "
                          "rounded(c.feedback2 * static_cast<double>(y2)));")],
    "binary64_state": [("void filter_separate(", BINARY64_STATE)],
    "gain_distributed": [("double s = static_cast<double>(x0) + static_cast<double>(x1);\n"
                          "  s = s * c.gain;",
                          "double s = rounded(static_cast<double>(x0) * c.gain) + "
                          "rounded(static_cast<double>(x1) * c.gain);")],
    "exponent_decimal": [("0xC011C4D23DFAE25E", "0xC011C4D23DFAE25F")],
    "angle_decimal": [("0x406FD0A3D70A3D70", "0x406FD0A3D70A3D71")],
    "radians_pi": [("0x3F91DF46A2506B91", "0x3F91DF46A2529D39")],
    "platform_exp_cos": [("detail::exp_cr(", "std::exp("), ("detail::cos_cr(", "std::cos(")],
    "no_environment_guard": [("_mm_setcsr(kMxcsrDefault | (mxcsr & kMxcsrFlags));", "")],
    "copy_through_double": [("std::uint32_t bits;\n  std::memcpy(&bits, from, sizeof bits);\n"
                             "  std::memcpy(to, &bits, sizeof bits);",
                             "volatile float one = 1.0f;\n  *to = *from * one;")],
    "in_place_as_separate": [("filter_in_place(c, output, count);",
                              "filter_separate(c, input, count, output);"),
                             ("void filter_in_place(", "[[maybe_unused]] void filter_in_place(")],
    "overlap_as_separate": [("filter_literal(c, input, count, output);",
                             "filter_separate(c, input, count, output);"),
                            ("void filter_literal(", "[[maybe_unused]] void filter_literal(")],
    "writes_past_count": [("for (std::int32_t i = 2; i < count; ++i) {\n    const float x0",
                           "for (std::int32_t i = 2; i <= count; ++i) {\n    const float x0")],
    "count_one_writes_two": [("if (count == 1) {\n    return;\n  }", "")],
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw)


def configure(src, build, tests):
    run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_C_COMPILER=gcc", "-DCMAKE_CXX_COMPILER=g++",
         "-DQUORVEL_BUILD_EXAMPLES=OFF", "-DQUORVEL_BUILD_TESTS=" + ("ON" if tests else "OFF")])


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/quorvel-mutants"
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, "base")
    configure(ROOT, base, True)
    run(["cmake", "--build", base, "--target"] + TESTS)
    original = open(os.path.join(ROOT, "src", "Quorvel.cpp")).read()

    survived = []
    for name, edits in MUTANTS.items():
        tree = os.path.join(work, name)
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        for part in ("CMakeLists.txt", "cmake", "include", "src"):
            src = os.path.join(ROOT, part)
            (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(tree, part))
        text = original.replace("#include <bit>", "#include <bit>\n#include <cmath>", 1)
        for pattern, replacement in edits:
            assert pattern in text, (name, pattern)
            text = text.replace(pattern, replacement)
        with open(os.path.join(tree, "src", "Quorvel.cpp"), "w") as f:
            f.write(text)
        build = os.path.join(tree, "build")
        configure(tree, build, False)
        run(["cmake", "--build", build, "--target", "Quorvel"])
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "bin"))
        caught = []
        for t in TESTS:
            p = subprocess.run([os.path.join(base, "bin", t), "--gtest_brief=1"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if p.returncode != 0:
                failed = sorted(set(re.findall(r"^\[  FAILED  \] ([^\s,]+)", p.stdout, re.M)))
                # The fixture named for this fault first, then a few others.
                failed.sort(key=lambda n: ("catches_" + name) not in n)
                shown = ", ".join(failed[:3]) + (" and %d more" % (len(failed) - 3)
                                                 if len(failed) > 3 else "")
                caught.append("%s: %s" % (t, shown or "crashed"))
        print("%-22s %s" % (name, "; ".join(caught) if caught else "NOT CAUGHT"), flush=True)
        if not caught:
            survived.append(name)
    if survived:
        raise SystemExit("faults no test caught: " + ", ".join(survived))


if __name__ == "__main__":
    main()
