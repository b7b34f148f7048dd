#!/usr/bin/python3
"""Runs quorvel and checks what it prints, on Linux and, through the emulator, on Windows.

    check.py CHECK LIBRARY -- [EMULATOR...] HOST

CHECK is one of:
  output   the output, byte for byte, against the independent model (expected_text.py), and the
           committed data/edges.expected.csv that every platform must print exactly
  errors   the table of bad inputs: each one's exit status and whole stderr, and no stdout
  loading  the library beside the program and nowhere else, before any input is read; folder,
           file and column names in other scripts
  usage    --help prints the usage text of docs/cli.md; --version the project's version
  installed  the program as `cmake --install` lays it out (build tree and cmake from the
           environment: QUORVEL_BUILD_DIR, QUORVEL_CMAKE) finds its library and filters
  memory   a generated file of hundreds of megabytes in a bounded peak resident set (Linux)
"""
import concurrent.futures
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib
from pathlib import Path

import numpy as np

import expected_text

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
SAMPLE = expected_text.ROOT / "data" / "eu-stock-markets.csv"
EDGES = DATA / "edges.csv"
EDGES_EXPECTED = DATA / "edges.expected.csv"
EDGES_ARGS = ["--column", "DAX,Odd", "--period", "20,-5,0,1,2147483647,-2147483648"]

CHECK, LIBRARY = sys.argv[1], Path(sys.argv[2])
COMMAND = sys.argv[sys.argv.index("--") + 1:]
EMULATOR, HOST = COMMAND[:-1], Path(COMMAND[-1]).resolve()
WINDOWS = HOST.suffix == ".exe"

# Wine quiet, names in UTF-8 on the way in, and no library path but the program's own.
ENV = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8")
ENV.pop("LD_LIBRARY_PATH", None)

failures = []

def run(args, stdin=b"", cwd=None, host=None, pipe=False):
    # Output through files, not pipes: Wine's server, which a run may start and which outlives it,
    # would hold a pipe's end open, and reading to its end would wait for the server to exit. The
    # input is a file too, or with pipe a pipe, which the program reads in turn rather than in
    # chunks on several threads.
    with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
        if pipe:
            process = subprocess.Popen(EMULATOR + [str(host or HOST)] + args, stdin=subprocess.PIPE,
                                       stdout=o, stderr=e, cwd=cwd, env=ENV)
            try:
                process.stdin.write(stdin)
                process.stdin.close()
            except BrokenPipeError:  # it stopped reading: its status and message say why
                pass
            result = subprocess.CompletedProcess(process.args, process.wait(timeout=120))
        else:
            i.write(stdin)
            i.seek(0)
            result = subprocess.run(EMULATOR + [str(host or HOST)] + args, stdin=i, stdout=o, stderr=e,
                                    cwd=cwd, env=ENV, timeout=120)
        o.seek(0)
        e.seek(0)
        return subprocess.CompletedProcess(result.args, result.returncode, o.read(), e.read())


def run_on_terminal(args, cwd, host):
    """What a terminal shows of a run's stdout and stderr, without the control sequences (Wine
    draws its console on it) and carriage returns."""
    master, slave = pty.openpty()
    process = subprocess.Popen(EMULATOR + [str(host)] + args, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=slave, cwd=cwd, env=ENV)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 120
    # Until the program has ended and the terminal has nothing more (Wine's server may keep it).
    while time.monotonic() < deadline:
        if select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # the terminal closed
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            # Ended: what it wrote just before may have arrived since the select timed out.
            while select.select([master], [], [], 0)[0]:
                try:
                    chunk = os.read(master, 1 << 16)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            break
    process.wait(timeout=120)
    os.close(master)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")


def expect(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


def first_difference(got, want):
    for number, (g, w) in enumerate(zip(got.split(b"\n"), want.split(b"\n")), start=1):
        if g != w:
            return f"line {number}: got {g!r}, expected {w!r}"
    return f"{len(got)} bytes, expected {len(want)}"


def expect_output(label, result, want):
    expect(label, result.returncode == 0, f"exit status {result.returncode}: {result.stderr!r}")
    expect(label, result.stdout == want, first_difference(result.stdout, want))


def check_many_blocks(label, data, rows, pattern, pipe, end=b"\n"):
    """data: rows of a time and pattern[i % len(pattern)], then blank lines over megabytes; its
    line ends given as "\n", written as end (of one byte, so that the edges stay where they are)."""
    label += ", piped" if pipe else ""
    result = run(["-", "-p", "20"], (data.encode() + b"\n" * (5 << 20)).replace(b"\n", end), pipe=pipe)
    got = result.stdout.split(b"\n")
    prices = [expected_text.binary32(p) for p in pattern]
    values = [prices[i % len(pattern)] for i in range(rows)]
    smooth = expected_text.filtered(values, 20)
    times = [line.split(",")[0] for line in data.split("\n")[1:]]
    offsets = np.cumsum([0] + [len(line) + 1 for line in data.split("\n")])
    boundaries = {int(np.searchsorted(offsets, k << 20)) for k in range(1, (len(data) >> 20) + 1)}
    check = sorted({n for b in boundaries for n in range(b - 3, b + 3) if 1 <= n <= rows}
                   | set(range(1, rows + 1, 97)))
    expect(label, result.returncode == 0 and len(got) == rows + 2 and got[-1] == b"",
           f"exit status {result.returncode}, {len(got)} lines: {result.stderr!r}")
    for n in check if result.returncode == 0 and len(got) == rows + 2 else []:
        want = f"{times[n - 1]},{expected_text.shortest(values[n - 1])},{expected_text.shortest(smooth[n - 1])}"
        if got[n].decode() != want:
            expect(label, False, f"line {n + 1}: got {got[n]!r}, expected {want!r}")
            break


def check_output():
    sample = SAMPLE.read_bytes()
    edges = EDGES.read_bytes()

    # The same data in the forms a file arrives in: a BOM, CRLF, blank lines at the end, no final
    # newline, piped in; and the options in each of their spellings.
    crlf = b"\xef\xbb\xbf" + sample.replace(b"\n", b"\r\n") + b"\r\n\n"
    runs = [
        ("the sample, defaults", [str(SAMPLE)], b"", sample, None, [20]),
        ("two columns, three periods", ["--file", str(SAMPLE), "-c", "FTSE,DAX", "-p", "3,20,100"],
         b"", sample, ["FTSE", "DAX"], [3, 20, 100]),
        ("repeated options, = forms", [f"--file={SAMPLE}", "--column=CAC", "--column", "SMI",
                                       "--period=5", "-p", "-7"], b"", sample, ["CAC", "SMI"], [5, -7]),
        ("standard input, -", ["-", "--period", "+9"], sample, sample, None, [9]),
        ("standard input, no file", ["-c", "FTSE"], sample, sample, ["FTSE"], [20]),
        ("BOM, CRLF, blank lines at the end", ["-"], crlf, sample, None, [20]),
        ("no final newline", ["-"], sample.rstrip(b"\n"), sample, None, [20]),
        ("a header alone", ["-"], b"t,DAX\r\n", b"t,DAX\n", None, [20]),
        ("one row, two rows", ["-"], b"t,DAX\n1,2\n", b"t,DAX\n1,2\n", None, [20]),
        ("names as written, empty time name", ["-c", " DAX"], b", DAX\n1,5\n2,6\n3,7e0\n",
         b", DAX\n1,5\n2,6\n3,7\n", [" DAX"], [20]),
        ("edges", [str(EDGES)] + EDGES_ARGS, b"", edges, ["DAX", "Odd"],
         [20, -5, 0, 1, 2147483647, -2147483648]),
        # NaN and the infinities by name, in the spellings and cases a program may write, and
        # decimals below the least subnormal, which are zeros of their sign.
        ("nan, inf, underflow", ["-", "-p", "0,20"],
         b"t,A\n1,nan\n2,-Inf\n3,1e-50\n4,-0.0000007e-39\n5,INFINITY\n6,+NaN\n7,-nan\n8,1.5\n",
         None, None, [0, 20]),
        # Lines that end in "\r" alone, as old spreadsheets export, and after a first such line any
        # mix of "\r", "\r\n" and "\n"; blank lines at the end in each.
        ("CR line ends", ["-"], sample.replace(b"\n", b"\r") + b"\r\r", sample, None, [20]),
        ("CR, then CRLF and LF", ["-"], b"t,A\r1,1.5\r\n2,2.5\n3,3.5\r4,4.5\r\n\r\n\n",
         b"t,A\n1,1.5\n2,2.5\n3,3.5\n4,4.5\n", None, [20]),
        ("CR, a header alone", ["-"], b"t,A\r", b"t,A\n", None, [20]),
    ]
    for label, args, stdin, data, columns, periods in runs:
        expect_output(label, run(args, stdin), expected_text.expected(data or stdin, columns, periods))
    # Standard input above is a file, which is mapped; CR line ends through a pipe too.
    expect_output("CR line ends, piped", run(["-"], sample.replace(b"\n", b"\r"), pipe=True),
                  expected_text.expected(sample))

    # The program reads its own output: period 0 writes NaN from the third row on.
    first = run(["-p", "0", str(SAMPLE)])
    expect_output("own output read back", run(["-c", "DAX_0"], first.stdout),
                  expected_text.expected(first.stdout, ["DAX_0"], [20]))
    expect("own output read back", b",nan\n" in first.stdout, "the first run wrote no NaN")

    # A line longer than the blocks, which spans several of them, read from a file and from a pipe:
    # after the header, it fills the first two megabytes to the byte, so that the second block
    # has no line of its own and the third starts just after it.
    long_time = "9" * ((2 << 20) - len(",3.5\n"))
    data = f"t,A\n{long_time},3.5\n3,4.5\n4,5.5\n".encode()
    for pipe in (False, True):
        expect_output(f"a line of {len(long_time)} bytes, {'piped' if pipe else 'a file'}",
                      run(["-"], data, pipe=pipe), expected_text.expected(data))

    # A "\r\n" split by a block's edge: its "\r" the last byte of one block, its "\n" the first of
    # the next. A pipe is read a megabyte at a time from its start; a file is cut into chunks a
    # megabyte apart from the end of its header. Rows padded to put a "\r" at each such edge,
    # in a file of "\r\n" and in one whose first line ends in "\r" alone (its lines then split
    # at "\r", and the "\n" starts a block).
    for header in (b"t,A\r\n", b"t,A\r"):
        data = header
        for edge in [(1 << 20) - 1, len(header) + (2 << 20) - 1, (3 << 20) - 1,
                     len(header) + (4 << 20) - 1]:
            data += b"7,0.25\r\n" * 3
            data += b"9" * (edge - len(data) - len(",1.5")) + b",1.5\r\n"
            assert data[edge] == ord("\r") and data[edge + 1] == ord("\n")
        data += b"8,2.75\r\n"
        for pipe in (False, True):
            expect_output(f"a CRLF across a block's edge after {header!r}, {'piped' if pipe else 'a file'}",
                          run(["-"], data, pipe=pipe), expected_text.expected(data))

    # Many blocks, from a file and from a pipe: the rows at every megabyte's edge and a sample of
    # the rest, against the model, and blank lines over megabytes at the end.
    pattern = [f"{1000 + (i * 7919) % 100000 / 100:.2f}" for i in range(1000)]
    rows = 500_000
    data = "t,A\n" + "".join(f"{i},{pattern[i % 1000]}\n" for i in range(rows))
    for pipe in (False, True):
        check_many_blocks("many blocks", data, rows, pattern, pipe)
    # Rows of 16 bytes after a header of 4: every block's edge falls between two lines.
    pattern = [f"{1 + i % 9}.{i % 10}5" for i in range(90)]
    rows = 3 << 16
    data = "t,A\n" + "".join(f"{i:010d},{pattern[i % 90]}\n" for i in range(rows))
    for pipe in (False, True):
        check_many_blocks("lines that end at the blocks' edges", data, rows, pattern, pipe)
        check_many_blocks("CR line ends at the blocks' edges", data, rows, pattern, pipe, end=b"\r")

    # The committed text every platform prints, and which the model still gives.
    committed = EDGES_EXPECTED.read_bytes()
    expect("edges.expected.csv", committed == expected_text.expected(edges, ["DAX", "Odd"],
                                                                    [20, -5, 0, 1, 2147483647, -2147483648]),
           "differs from the model: rewrite it with expected_text.py "
           "data/edges.csv data/edges.expected.csv DAX,Odd 20,-5,0,1,2147483647,-2147483648")
    expect_output("same text on every platform", run([str(EDGES)] + EDGES_ARGS), committed)
    fields = set(re.split(rb"[,\n]", committed))
    for word in (b"nan", b"inf", b"-inf", b"-0", b"1e-45", b"3.4028235e+38", b"123456792"):
        expect("edges cover", word in fields, f"no field {word!r} in the output")

    # The fixture must separate an exact conversion from one through binary64.
    fields = [line.split(",")[2] for line in EDGES.read_text().splitlines()[1:]]
    misrounded = [f for f in fields if expected_text.binary32(f) != expected_text.double_rounded(f)]
    expect("double rounding", len(misrounded) >= 3, f"only {misrounded} would be misrounded")
    # And a quick reading of the digits m as m / 10^k in binary32 from an integer m that binary32
    # no longer holds exactly (from 2^24 on), which rounds m first.
    def digits_rounded_first(field):
        whole, _, fraction = field.lstrip("+-").partition(".")
        quotient = np.float32(int(whole + fraction)) / np.float32(10 ** len(fraction))
        return -quotient if field.startswith("-") else quotient
    plain = [f for f in fields if re.fullmatch(r"[+-]?[0-9]*\.?[0-9]*", f) and len(f.strip("+-.")) <= 10]
    misread = [f for f in plain if int(f.lstrip("+-").replace(".", "") or 0) >= 2**24
               and expected_text.binary32(f) != digits_rounded_first(f)]
    expect("digits rounded first", len(misread) >= 2, f"only {misread} would be misread")


# Every bad input: (what, input file's bytes or None, arguments, exit status, whole stderr). The
# input goes to bad.csv in the current directory, so the messages are the same on every platform.
USAGE = "\nTry 'quorvel --help' for more information.\n"
EMPTY = "empty field: every value must be a number (a decimal such as 1606.51 or 1e-3, nan, inf or -inf)\n"
UTF16 = "the input looks like UTF-16; save it as UTF-8\n"
HEADER = b"t,DAX,SMI\n1,1628.75,1678.1\n"
ERRORS = [
    # Usage: exit status 2, and a pointer to --help.
    ("unknown option", None, ["--perod", "5"], 2, 'quorvel: unknown option "--perod"' + USAGE),
    ("unknown short option", None, ["-x"], 2, 'quorvel: unknown option "-x"' + USAGE),
    ("option without its value", None, ["--period"], 2, "quorvel: --period needs a value" + USAGE),
    ("option = nothing", None, ["--column="], 2, "quorvel: --column needs a value" + USAGE),
    ("period with garbage", None, ["-p", "20x"], 2,
     'quorvel: --period: "20x" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("period a fraction", None, ["-p", "1.5"], 2,
     'quorvel: --period: "1.5" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("period above int32", None, ["-p", "2147483648"], 2,
     'quorvel: --period: "2147483648" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("period below int32", None, ["-p", "-2147483649"], 2,
     'quorvel: --period: "-2147483649" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("period with two signs", None, ["-p", "+-5"], 2,
     'quorvel: --period: "+-5" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("period with a blank", None, ["-p", " 5"], 2,
     'quorvel: --period: " 5" is not an integer from -2147483648 to 2147483647' + USAGE),
    ("empty item in a list", None, ["-p", "5,,20"], 2, 'quorvel: --period: empty item in "5,,20"' + USAGE),
    ("period twice", None, ["-p", "5", "-p", "05"], 2, "quorvel: --period: 5 given twice" + USAGE),
    ("column twice", None, ["-c", "DAX,DAX"], 2, 'quorvel: --column: "DAX" given twice' + USAGE),
    ("two input files", None, ["a.csv", "b.csv"], 2, 'quorvel: more than one input file: "b.csv"' + USAGE),
    # Files and headers: exit status 1.
    ("missing file", None, ["absent.csv"], 1, "quorvel: absent.csv: cannot open: No such file or directory\n"),
    ("empty file", b"", ["bad.csv"], 1, "quorvel: bad.csv: no header line: the input is empty\n"),
    ("unknown column", HEADER, ["bad.csv", "-c", "XYZ"], 1,
     'quorvel: bad.csv:1: no column "XYZ": the columns after the time are "DAX", "SMI"\n'),
    ("a blank in a name shows", b"t, DAX\n1,2\n", ["bad.csv", "-c", "DAX"], 1,
     'quorvel: bad.csv:1: no column "DAX": the columns after the time are " DAX"\n'),
    ("the time is no column to filter", HEADER, ["bad.csv", "-c", "t"], 1,
     'quorvel: bad.csv:1: no column "t": the columns after the time are "DAX", "SMI"\n'),
    ("semicolons", b"t;DAX;SMI\n1;2;3\n", ["bad.csv"], 1,
     'quorvel: bad.csv:1: the header "t;DAX;SMI" names one column, the time, and no column to '
     "filter: fields must be separated by commas (is it separated by semicolons?)\n"),
    ("tabs", b"t\tDAX\n1\t2\n", ["bad.csv"], 1,
     'quorvel: bad.csv:1: the header "t\\x09DAX" names one column, the time, and no column to '
     "filter: fields must be separated by commas (is it separated by tabs?)\n"),
    ("a name twice", b"t,DAX,DAX\n1,2,3\n", ["bad.csv"], 1,
     'quorvel: bad.csv:1: column "DAX" appears twice, as column 2 and 3\n'),
    ("quoted header", b't,"DAX"\n1,2\n', ["bad.csv"], 1,
     'quorvel: bad.csv:1: quoted fields are not supported: "\\"DAX\\""\n'),
    # Rows: the line, the column and the field.
    ("too few fields", HEADER + b"2,1613.63\n", ["bad.csv"], 1,
     "quorvel: bad.csv:3: 2 fields, but the header has 3\n"),
    ("too many fields", HEADER + b"2,1613.63,1688.5,\n", ["bad.csv"], 1,
     "quorvel: bad.csv:3: 4 fields, but the header has 3\n"),
    ("blank line inside", HEADER + b"\n2,1613.63,1688.5\n", ["bad.csv"], 1,
     "quorvel: bad.csv:3: blank line before the end of the data\n"),
    ("CRLF blank line inside", HEADER.replace(b"\n", b"\r\n") + b"\r\n2,1,2\r\n", ["bad.csv"], 1,
     "quorvel: bad.csv:3: blank line before the end of the data\n"),
    ("empty field", HEADER + b"2,,1688.5\n", ["bad.csv"], 1, 'quorvel: bad.csv:3: column "DAX": ' + EMPTY),
    ("empty last field", HEADER + b"2,1,\r\n", ["bad.csv", "-c", "SMI"], 1, 'quorvel: bad.csv:3: column "SMI": ' + EMPTY),
    ("empty field, CR line ends", HEADER.replace(b"\n", b"\r") + b"2,,1\r", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": ' + EMPTY),
    ("a word", HEADER + b"2,abc,1\n", ["bad.csv"], 1, 'quorvel: bad.csv:3: column "DAX": "abc" is not a number\n'),
    ("trailing garbage", HEADER + b"2,1621.04x,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "1621.04x" is not a number\n'),
    ("a blank before", HEADER + b"2, 5,1\n", ["bad.csv"], 1, 'quorvel: bad.csv:3: column "DAX": " 5" is not a number\n'),
    ("nan with a payload", HEADER + b"2,nan(1),1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "nan(1)" is not a number\n'),
    ("inf cut short", HEADER + b"2,-infinit,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "-infinit" is not a number\n'),
    ("inf with two signs", HEADER + b"2,+-inf,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "+-inf" is not a number\n'),
    ("hexadecimal", HEADER + b"2,0x1p3,1\n", ["bad.csv"], 1, 'quorvel: bad.csv:3: column "DAX": "0x1p3" is not a number\n'),
    ("two signs", HEADER + b"2,+-5,1\n", ["bad.csv"], 1, 'quorvel: bad.csv:3: column "DAX": "+-5" is not a number\n'),
    ("a control byte", HEADER + b"2,1\x01,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "1\\x01" is not a number\n'),
    ("a long field cut short", HEADER + b"2," + b"9" * 50 + b"x,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "' + "9" * 40 + '..." is not a number\n'),
    ("quoted field", HEADER + b'2,"1613.63",1\n', ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": quoted fields are not supported: "\\"1613.63\\""\n'),
    ("quoted time", HEADER + b'"2",1613.63,1\n', ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "t": quoted fields are not supported: "\\"2\\""\n'),
    ("overflow", HEADER + b"2,1e39,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "1e39" overflows binary32 (largest 3.4028235e+38)\n'),
    ("overflow beyond binary64", HEADER + b"2,-1e309,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "-1e309" overflows binary32 (largest 3.4028235e+38)\n'),
    ("overflow at the midpoint", HEADER + b"2,340282356779733661637539395458142568448,1\n", ["bad.csv"], 1,
     'quorvel: bad.csv:3: column "DAX": "340282356779733661637539395458142568448" '
     "overflows binary32 (largest 3.4028235e+38)\n"),
    ("the second of two columns", HEADER + b"2,1,1e39\n", ["bad.csv", "-c", "DAX,SMI"], 1,
     'quorvel: bad.csv:3: column "SMI": "1e39" overflows binary32 (largest 3.4028235e+38)\n'),
    # Names the output would hold twice: a column named as another's filtered copy, or as the time.
    ("an output name twice", b"t,DAX,DAX_20\n1,2,3\n", ["bad.csv", "-c", "DAX,DAX_20"], 1,
     'quorvel: bad.csv:1: two output columns would be named "DAX_20": column "DAX" at period 20 '
     'and column "DAX_20"; filter them in separate runs\n'),
    ("an output name twice, at a negative period", b"t,A,A_-5\n1,2,3\n", ["bad.csv", "-c", "A_-5,A", "-p", "-5"], 1,
     'quorvel: bad.csv:1: two output columns would be named "A_-5": column "A_-5" and column "A" '
     'at period -5; filter them in separate runs\n'),
    ("a column named as the time", b"t,t\n1,2\n", ["bad.csv"], 1,
     'quorvel: bad.csv:1: two output columns would be named "t": the time and column "t"; '
     "filter them in separate runs\n"),
    # UTF-16, with either byte order mark or none: a hint, not a column that is not there.
    ("UTF-16LE", "t,DAX\r\n1,2\r\n".encode("utf-16"), ["bad.csv"], 1, "quorvel: bad.csv:1: " + UTF16),
    ("UTF-16BE", b"\xfe\xff" + "t,DAX\n1,2\n".encode("utf-16-be"), ["bad.csv"], 1, "quorvel: bad.csv:1: " + UTF16),
    ("UTF-16 without a mark", "t,DAX\n1,2\n".encode("utf-16-le"), ["bad.csv"], 1, "quorvel: bad.csv:1: " + UTF16),
    ("standard input is named", None, ["-", "-c", "XYZ"], 1,
     'quorvel: <stdin>:1: no column "XYZ": the columns after the time are "DAX", "SMI"\n'),
]

# Inputs of several megabytes, read in several blocks: a fault is still named by its line in the
# whole file, the first one in the file is the one reported, and blank lines are judged across
# the blocks' edges.
ROW = b"1700000000,1628.75,1678.1\n"
MANY = 400_000  # rows, 10 MB
ERRORS += [
    ("a fault far into the file", HEADER + ROW * MANY + b"2,1e39,1\n", ["bad.csv"], 1,
     f'quorvel: bad.csv:{MANY + 3}: column "DAX": "1e39" overflows binary32 (largest 3.4028235e+38)\n'),
    ("the first of two faults", HEADER + ROW * (MANY // 2) + b"2,x,1\n" + ROW * MANY + b"3,y,1\n",
     ["bad.csv"], 1, f'quorvel: bad.csv:{MANY // 2 + 3}: column "DAX": "x" is not a number\n'),
    ("blank lines over megabytes, then data", HEADER + b"\n" * (6 << 20) + ROW, ["bad.csv"], 1,
     "quorvel: bad.csv:3: blank line before the end of the data\n"),
    # Above 16 MiB a file goes through streams a few waves at a time: the rows of the waves
    # before the fault may be written already.
    ("a fault far into a file filtered in waves", HEADER + ROW * (3 * MANY) + b"2,1e39,1\n" + ROW,
     ["bad.csv"], 1,
     f'quorvel: bad.csv:{3 * MANY + 3}: column "DAX": "1e39" overflows binary32 (largest 3.4028235e+38)\n'),
    ("the first of two faults in waves", HEADER + ROW * MANY + b"2,x,1\n" + ROW * (2 * MANY) + b"3,y,1\n",
     ["bad.csv"], 1, f'quorvel: bad.csv:{MANY + 3}: column "DAX": "x" is not a number\n'),
]
WAVES = 16 << 20  # the largest file read whole

# Only where the system's own errors can be provoked the same way.
LINUX_ERRORS = [
    ("a folder as input", None, ["."], 1, "quorvel: .: cannot read: Is a directory\n"),
]


def check_errors():
    table = ERRORS + ([] if WINDOWS else LINUX_ERRORS)

    # Each case in a folder of its own, several at once: under an emulator a start is slow.
    def one(case):
        what, data, args, status, message = case
        with tempfile.TemporaryDirectory() as scratch:
            if data is not None:
                Path(scratch, "bad.csv").write_bytes(data)
            result = run(args, stdin=HEADER, cwd=scratch)
        got = (result.returncode, result.stderr.decode(errors="replace"), result.stdout)
        if data is not None and len(data) > WAVES:
            expect(what, got[:2] == (status, message), f"{got[0]}, {got[1]!r}; expected {status}, {message!r}")
            whole_rows_before(what, data, args, message, result.stdout)
        else:
            expect(what, got == (status, message, b""),
                   f"{got[0]}, {got[1]!r}, stdout {got[2][:80]!r}; expected {status}, {message!r}")

    def whole_rows_before(what, data, args, message, stdout):
        """stdout: whole rows, the start of what the lines before the faulty one give."""
        line = int(re.match(r"quorvel: [^:]+:(\d+):", message).group(1))
        before = run(["-"] + args[1:], stdin=b"".join(data.splitlines(keepends=True)[:line - 1]))
        expect(what, stdout[-1:] in (b"", b"\n") and before.returncode == 0
               and before.stdout.startswith(stdout),
               f"stdout {stdout[:80]!r}...{stdout[-80:]!r} is not whole rows of {before.stdout[:80]!r}")
        return before

    # The faults far into the input once more through a pipe, which is live input, read as it
    # arrives: the rows of the reads before the fault are written already (none, not even the
    # header, if the fault came in the first). They must be whole rows and the start of what the
    # rows before the faulty line give from a file, in one batch call.
    def piped(case):
        what, data, args, status, message = case
        result = run(["-"] + args[1:], stdin=data, pipe=True)
        got = (result.returncode, result.stderr.decode(errors="replace"))
        message = message.replace("bad.csv", "<stdin>")
        expect(what + ", piped", got == (status, message),
               f"{got[0]}, {got[1]!r}; expected {status}, {message!r}")
        whole_rows_before(what + ", piped", data, args, message, result.stdout)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(one, table))
        list(pool.map(piped, [case for case in table if case[1] and len(case[1]) > (4 << 20)
                              and case[2][:1] == ["bad.csv"]]))
    # A reader that goes away after the first line: no message, and the status a shell shows for
    # the Linux build, which SIGPIPE ends (128 + 13), on every platform. Megabytes of output, so
    # that the program is still writing when the reader closes.
    r, w = os.pipe()
    with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as e:
        i.write(b"t,A\n" + b"1700000000,1628.75\n" * 300_000)
        i.seek(0)
        process = subprocess.Popen(EMULATOR + [str(HOST), "-"], stdin=i, stdout=w, stderr=e, env=ENV)
        os.close(w)
        with os.fdopen(r, "rb") as reader:
            first = reader.readline()
        status = process.wait(timeout=120)
        e.seek(0)
        said = e.read()
        if any("valgrind" in Path(part).name for part in EMULATOR):
            # Ended by the signal, the program leaves its threads unjoined, which valgrind lists as
            # possibly lost on its way out (not an error: its exit status is the signal's); the
            # program's own words are what must be absent.
            said = b"".join(line for line in said.splitlines(keepends=True)
                            if not re.match(rb"==\d+==", line))
        got = (first, 128 - status if status < 0 else status, said)
    expect("a closed pipe", got == (b"t,A,A_20\n", 141, b""), f"{got}")

    if not WINDOWS:
        # A full disk: the system's reason, and exit status 1.
        with open("/dev/full", "wb") as full:
            result = subprocess.run(EMULATOR + [str(HOST), str(SAMPLE)], stdout=full,
                                    stderr=subprocess.PIPE, env=ENV)
        expect("a full disk", (result.returncode, result.stderr) ==
               (1, b"quorvel: cannot write the output: No space left on device\n"),
               f"{result.returncode}, {result.stderr!r}")


def rows_of(output):
    """The rows of a run's output, its header apart."""
    header, _, rows = output.partition(b"\n")
    return header, rows


def state_layout(path):
    """The state file read by its documented layout (docs/cli.md): its columns, its periods and
    the count of rows each stream has seen; None for each where it does not hold."""
    data = path.read_bytes()
    if data[:8] != b"QVSTFILE" or int.from_bytes(data[8:12], "little") != 1:
        return None
    size, columns, periods = (int.from_bytes(data[k:k + 4], "little") for k in (12, 16, 20))
    if zlib.crc32(data[:size - 4]) != int.from_bytes(data[size - 4:size], "little"):
        return None
    at = 24 + 4 * periods
    period_list = [int.from_bytes(data[24 + 4 * k:28 + 4 * k], "little", signed=True) for k in range(periods)]
    names = []
    for _ in range(columns):
        length = int.from_bytes(data[at:at + 4], "little")
        names.append(data[at + 4:at + 4 + length].decode())
        at += 4 + length
    images = [data[size + 48 * k:size + 48 * (k + 1)] for k in range(columns * periods)]
    if at != size - 4 or len(data) != size + 48 * len(images):
        return None
    # Each image a stream's, of its column's period in turn, all at the same count.
    if any(image[:8] != b"QVSTREAM" or int.from_bytes(image[12:16], "little", signed=True)
           != period_list[k % periods] for k, image in enumerate(images)):
        return None
    counts = {int.from_bytes(image[16:24], "little") for image in images}
    return names, period_list, counts


STATE_RUNS = [
    # (what, input, arguments, cuts in rows): the sample at several columns and periods, and the
    # edge values at the int32 periods.
    ("the sample", SAMPLE, ["-c", "DAX,FTSE", "-p", "20,0,-5"],
     [[0], [1], [2], [3], [937], [1859], [1860], [0, 1], [1, 2], [2, 3], [2, 1000], [500, 1858]]),
    ("the default column", SAMPLE, [], [[1], [100, 101]]),
    ("edges", EDGES, EDGES_ARGS, [[0], [1], [2], [5, 9]]),
]


def check_state():
    # A job that filters only the rows that came since its last run, with --state, prints the rows
    # that filtering the whole file prints for them: the file cut in two or three at several
    # places, each part a file with the header, run in turn on one state file.
    def split_runs(run_case):
        what, source, args, cuts = run_case
        data = source.read_bytes()
        header, _, body = data.partition(b"\n")
        lines = body.splitlines(keepends=True)
        columns = None if "-c" not in args else args[args.index("-c") + 1].split(",")
        columns = columns or (["DAX", "Odd"] if source == EDGES else None)
        periods = [int(p) for p in args[args.index("-p") + 1].split(",")] if "-p" in args else [20]
        if source == EDGES:
            periods = [int(p) for p in EDGES_ARGS[-1].split(",")]
        want_header, want_rows = rows_of(expected_text.expected(data, columns, periods))
        for cut in cuts:
            for pipe in (False, True) if cut in ([1], [2, 1000]) else (False,):
                with tempfile.TemporaryDirectory() as scratch:
                    state = Path(scratch, "job.state")
                    got_rows = b""
                    bounds = [0] + cut + [len(lines)]
                    for k in range(len(bounds) - 1):
                        part = header + b"\n" + b"".join(lines[bounds[k]:bounds[k + 1]])
                        Path(scratch, "part.csv").write_bytes(part)
                        result = run((["-"] if pipe else ["part.csv"]) + args + ["--state", "job.state"],
                                     stdin=part, cwd=scratch, pipe=pipe)
                        got_header, rows = rows_of(result.stdout)
                        label = f"{what} cut after {cut} rows{', piped' if pipe else ''}, part {k + 1}"
                        expect(label, result.returncode == 0 and got_header == want_header,
                               f"exit status {result.returncode}, header {got_header!r}: {result.stderr!r}")
                        got_rows += rows
                        layout = state_layout(state)
                        expect(label, layout is not None and layout[2] == {bounds[k + 1]},
                               f"the state file reads as {layout} after {bounds[k + 1]} rows")
                    expect(f"{what} cut after {cut} rows{', piped' if pipe else ''}", got_rows == want_rows,
                           first_difference(got_rows, want_rows))
        return 1

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(split_runs, STATE_RUNS))

    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        data = SAMPLE.read_bytes()
        header = data.partition(b"\n")[0] + b"\n"
        (scratch / "in.csv").write_bytes(data)
        # The saved state holds its columns and periods as asked, the default column by its name.
        result = run(["in.csv", "-c", "FTSE,DAX", "-p", "5,20", "--state", "s"], cwd=scratch)
        layout = state_layout(scratch / "s")
        expect("the state's layout", result.returncode == 0 and layout == (["FTSE", "DAX"], [5, 20], {1860}),
               f"{result.returncode}, {result.stderr!r}: {layout}")
        run(["in.csv", "--state", "default"], cwd=scratch)
        result = run(["in.csv", "-c", "DAX", "--state", "default"], cwd=scratch)
        expect("the default column by its name", result.returncode == 0 and
               state_layout(scratch / "default") == (["DAX"], [20], {3720}), f"{result.stderr!r}")

        # Refused: a state of other columns or periods, or no state file, or a damaged one; the
        # file left as it was and nothing written.
        saved = (scratch / "s").read_bytes()
        size = int.from_bytes(saved[12:16], "little")
        def with_bytes(offset, replacement):
            return saved[:offset] + replacement + saved[offset + len(replacement):]
        not_this = "quorvel: s: the state file is not of this run's filters: "
        same = "; give the same columns and periods, in the same order, or another state file\n"
        damaged = "quorvel: s: the state file is damaged: "
        refused = [
            ("other columns", saved, ["-c", "DAX,FTSE", "-p", "5,20"],
             not_this + 'it holds columns "FTSE", "DAX" where this run filters "DAX", "FTSE"' + same),
            ("other periods", saved, ["-c", "FTSE,DAX", "-p", "5"],
             not_this + "it holds periods 5, 20 where this run asks for 5" + same),
            ("other columns and periods", saved, ["-p", "5,20,100"],
             not_this + 'it holds columns "FTSE", "DAX" where this run filters "DAX", and periods 5, 20 '
             "where this run asks for 5, 20, 100" + same),
            ("a CSV file", data, [], 'quorvel: s: not a quorvel state file (its first bytes are not "QVSTFILE")\n'),
            ("an empty file", b"", [], "quorvel: s: the state file is truncated: it ends within its header\n"),
            ("cut in its header", saved[:size - 1], [],
             "quorvel: s: the state file is truncated: it ends within its header\n"),
            ("a newer layout", with_bytes(8, b"\x02"), [],
             "quorvel: s: the state file has a newer layout version (2) than this program reads (1)\n"),
            ("a name changed", with_bytes(size - 6, b"Y"), [], damaged + "its header's checksum does not hold\n"),
            ("cut in its images", saved[:-1], [],
             "quorvel: s: the state file is truncated: its header names 2 columns at 2 periods, "
             f"{len(saved)} bytes in all, but it holds {len(saved) - 1}\n"),
            ("bytes beyond its end", saved + b"\n", [],
             "quorvel: s: the state file has bytes beyond its end: its header names 2 columns at 2 "
             f"periods, {len(saved)} bytes in all, but it holds {len(saved) + 1}\n"),
            # The images' own faults, in the stream library's words.
            ("an image damaged", with_bytes(size + 48 + 30, bytes([saved[size + 48 + 30] ^ 1])), [],
             'quorvel: s: column "FTSE" at period 20: the state image is damaged: its checksum or its '
             "fields do not hold\n"),
            ("an image foreign", with_bytes(size + 96, b"X"), [],
             'quorvel: s: column "DAX" at period 5: not a Quorvel stream state image (its first bytes '
             'are not "QVSTREAM")\n'),
        ]
        for what, state, args, message in refused:
            (scratch / "s").write_bytes(state)
            result = run(["in.csv", "--state", "s"] + args, cwd=scratch)
            got = (result.returncode, result.stderr.decode(errors="replace"), result.stdout)
            expect(f"state refused: {what}", got == (1, message, b""), f"{got[:2]}, expected {message!r}")
            expect(f"state refused: {what}", (scratch / "s").read_bytes() == state, "the state file changed")
        # Through a pipe too, before any output.
        (scratch / "s").write_bytes(saved)
        result = run(["-", "-p", "5", "--state", "s"], stdin=data, cwd=scratch, pipe=True)
        expect("state refused, piped", (result.returncode, result.stdout) == (1, b"")
               and result.stderr.startswith(not_this.encode()), f"{result.returncode}, {result.stderr!r}")

        # A run that fails leaves the state as it was: bad data after good rows, from a file and
        # through a pipe, whose good rows are out already.
        bad = header + b"1,1628.75,1678.1,1772.8,2443.6\n2,x,1,1,1\n"
        for pipe in (False, True):
            (scratch / "bad.csv").write_bytes(bad)
            result = run(["-" if pipe else "bad.csv", "-c", "FTSE,DAX", "-p", "5,20", "--state", "s"],
                         stdin=bad, cwd=scratch, pipe=pipe)
            expect(f"bad data keeps the state{', piped' if pipe else ''}", result.returncode == 1
                   and (scratch / "s").read_bytes() == saved, f"{result.returncode}, {result.stderr!r}")
        # A save that fails leaves it too, and says why: the folder it would be written in is missing.
        result = run(["in.csv", "--state", "gone/s"], cwd=scratch)
        stderr = result.stderr.decode(errors="replace")
        expect("no folder for the state", result.returncode == 1 and stderr.startswith("quorvel: gone/s: cannot save the state: cannot create ")
               and stderr.endswith("; no state was saved\n") and not (scratch / "gone").exists(), f"{result.returncode}, {stderr!r}")

        if not WINDOWS:
            # The output fails (a full disk): no state is saved.
            with open("/dev/full", "wb") as full:
                process = subprocess.run(EMULATOR + [str(HOST), "in.csv", "-c", "FTSE,DAX", "-p", "5,20", "--state", "s"],
                                         stdout=full, stderr=subprocess.PIPE, cwd=scratch, env=ENV)
            expect("a full disk keeps the state", (process.returncode, process.stderr) ==
                   (1, b"quorvel: cannot write the output: No space left on device\n")
                   and (scratch / "s").read_bytes() == saved, f"{process.returncode}, {process.stderr!r}")
            # The state's own write fails, past a file size limit that the output stays within: the
            # old state stays, and no temporary file is left beside it.
            small = header + b"1,1628.75,1678.1,1772.8,2443.6\n"
            (scratch / "small.csv").write_bytes(small)
            def limit():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (len(saved) - 1, len(saved) - 1))
            with tempfile.TemporaryFile() as out:
                process = subprocess.run(EMULATOR + [str(HOST), "small.csv", "-c", "FTSE,DAX", "-p", "5,20", "--state", "s"],
                                         stdout=out, stderr=subprocess.PIPE, cwd=scratch, env=ENV, preexec_fn=limit)
                out.seek(0)
                printed = out.read()
            expect("the state's write fails", (process.returncode, process.stderr) ==
                   (1, b"quorvel: s: cannot save the state: File too large; the file is as it was\n")
                   and (scratch / "s").read_bytes() == saved and rows_of(printed)[1].count(b"\n") == 1
                   and sorted(f.name for f in scratch.iterdir()) == ["bad.csv", "default", "in.csv", "s", "small.csv"],
                   f"{process.returncode}, {process.stderr!r}, {sorted(f.name for f in scratch.iterdir())}")


def check_live():
    """Rows written to the program's standard input through a pipe, one at a time with pauses:
    each one's output must be there before the next is written. The output goes to a file, which
    is read as it grows (under Wine its server may hold a pipe's end)."""
    timeout = 60  # seconds for a row to come out: generous, for a loaded machine and Wine
    rows = [f"{1700000000 + 60 * i},{1600 + 37 * (i % 7) - 0.25 * i:.2f},{2400 - 11 * (i % 5):.1f}"
            for i in range(40)]
    # Line ends as they may come: LF; CRLF with the CR and LF in separate writes; CR alone (whose
    # header waits for the next byte, which says whether a LF follows).
    for label, end, split in [("LF", "\n", False), ("CRLF", "\r\n", True), ("CR", "\r", False)]:
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(EMULATOR + [str(HOST), "-c", "SMI,DAX", "-p", "3,20"],
                                       stdin=subprocess.PIPE, stdout=out, stderr=err, env=ENV)

            def written_until(want):
                deadline = time.monotonic() + timeout
                while time.monotonic() < deadline:
                    # At its start, without moving the offset that the program's writes share.
                    shown = os.pread(out.fileno(), 1 << 20, 0)
                    if shown.count(b"\n") >= want or process.poll() is not None:
                        return shown
                    time.sleep(0.002)
                return shown

            sent = b""
            def send(text):
                nonlocal sent
                process.stdin.write(text.encode())
                process.stdin.flush()
                sent += text.encode()

            lines = ["t,DAX,SMI"] + rows
            failed = None
            held = 0  # bytes of this line sent with the one before
            for n, line in enumerate(lines):
                line = line[held:]
                held = 0
                # A row in two writes, the second after a pause: only the whole row comes out.
                if n % 5 == 3:
                    send(line[:4])
                    time.sleep(0.02)
                    line = line[4:]
                # A row and the start of the next in one write, or in two at once (so that the
                # second may be waiting as the first is read): the whole row comes out before the
                # rest of the next arrives.
                end_now = end
                if n % 5 == 1 and n + 1 < len(lines):
                    held = 5
                    if n % 10 == 1:
                        line += end + lines[n + 1][:held]
                        end_now = ""
                    else:
                        send(line + end)
                        line, end_now = lines[n + 1][:held], ""
                if split and end_now:
                    send(line + "\r")
                    time.sleep(0.01)
                    send("\n")
                else:
                    send(line + end_now)
                wait_for = n + (0 if end == "\r" and n == 0 else 1)
                if wait_for and written_until(wait_for).count(b"\n") < wait_for:
                    failed = f"line {n + 1} of the input not out after {timeout} s"
                    break
                time.sleep(0.01)
            process.stdin.close()
            status = process.wait(timeout=120)
            out.seek(0)
            err.seek(0)
            got, said = out.read(), err.read()
        expect(f"live input, {label}", failed is None and status == 0, f"{failed}, status {status}: {said!r}")
        # And the bytes of the whole input at once, from a file.
        whole = run(["-", "-c", "SMI,DAX", "-p", "3,20"], stdin=sent)
        expect(f"live input, {label}, as a file", whole.returncode == 0 and got == whole.stdout,
               first_difference(got, whole.stdout))


CASES = expected_text.ROOT / "tests" / "support" / "generated" / "input_cases.txt"


def value_cases():
    """The values table of the shared input cases (its format is described at its top), as
    records {field: text} with the text decoded to bytes; the records found must be as many as
    the table declares."""
    declared, records, fields, current = None, [], None, None
    for line in CASES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        words = line.split(" ")
        if words[0] == "table":
            current = words[1]
            if current == "values":
                declared = int(words[2])
        elif words[0] == "fields":
            fields = words[1:] if current == "values" else fields
        elif current == "values":
            record = dict(zip(fields, words))
            record["text"] = b"" if record["text"] == "%" else urllib.parse.unquote_to_bytes(record["text"])
            records.append(record)
    expect("the shared input cases", declared is not None and len(records) == declared,
           f"{len(records)} value records where the table declares {declared}")
    return records


def check_cases():
    """Each value of the shared input cases as a field, read as the table says a reader of text
    must: the text rounded once to binary32, printed as the shortest text of those bits (NaN as
    "nan", whose sign the output does not show), or refused with its message."""
    cases = value_cases()
    accepted = [c for c in cases if c["text_outcome"] == "accepted"]
    refused = [c for c in cases if c["text_outcome"] != "accepted"]
    # The accepted ones as the rows of one column, period 0: the column's own values are printed
    # as read.
    data = b"t,A\n" + b"".join(b"%d,%s\n" % (i, c["text"]) for i, c in enumerate(accepted))
    result = run(["-", "-p", "0"], data)
    lines = result.stdout.split(b"\n")
    expect("shared cases accepted", result.returncode == 0 and len(lines) == len(accepted) + 2,
           f"exit status {result.returncode}, {len(lines)} lines: {result.stderr!r}")
    ran = 0
    for case, line in zip(accepted, lines[1:]):
        bits = int(case["text_bits"], 16)
        want = expected_text.shortest(np.array([bits], np.uint32).view(np.float32)[0])
        got = line.split(b",")[1].decode()
        got_bits = int(expected_text.binary32(got).view(np.uint32))
        is_nan = (bits & 0x7F800000) == 0x7F800000 and (bits & 0x7FFFFF) != 0
        expect(f"shared case {case['name']}", got == want and (is_nan or got_bits == bits),
               f"{case['text']!r} printed as {got!r} ({got_bits:08X}), expected {want!r} ({bits:08X})")
        ran += 1

    def one(case):
        text = case["text"].decode()
        if case["text_outcome"] == "range":
            shown = text[:40] + ("..." if len(text) > 40 else "")
            message = f'"{shown}" overflows binary32 (largest 3.4028235e+38)\n'
        else:
            message = EMPTY
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "case.csv").write_bytes(b"t,A\n1," + case["text"] + b"\n")
            result = run(["case.csv"], cwd=scratch)
        want = (1, 'quorvel: case.csv:2: column "A": ' + message, b"")
        got = (result.returncode, result.stderr.decode(errors="replace"), result.stdout)
        expect(f"shared case {case['name']}", got == want, f"{got}, expected {want}")
        return 1

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        ran += sum(pool.map(one, refused))
    expect("the shared input cases", ran == len(cases) and len(cases) > 0,
           f"{ran} cases run of the table's {len(cases)}")


def install(folder, with_library):
    folder.mkdir(parents=True)
    shutil.copy(HOST, folder / HOST.name)
    if with_library:
        shutil.copy(LIBRARY, folder / ("Quorvel.dll" if WINDOWS else "libQuorvel.so.1"))
    return folder / HOST.name


def check_loading():
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        # No library beside the program, one in the current directory: it must not be taken, and
        # the failure comes before the input (a missing file) is looked at.
        alone = install(scratch / "alone", with_library=False)
        shutil.copy(LIBRARY, scratch / ("Quorvel.dll" if WINDOWS else "libQuorvel.so.1"))
        # The message names every place it looked: on Windows the program's folder, on Linux that,
        # the library folder beside it and the loader's search path.
        if WINDOWS:
            looked = "Z:" + str(alone.parent).replace("/", "\\") + "\\Quorvel.dll only: "
        else:
            looked = f"{alone.parent}/libQuorvel.so.1, {alone.parent}/../lib/libQuorvel.so.1 and " \
                     "libQuorvel.so.1 on the loader's search path: "
        for args in (["absent.csv"], ["--version"]):
            result = run(args, cwd=scratch, host=alone)
            stderr = result.stderr.decode(errors="replace")
            expect("no library beside it", result.returncode == 1 and result.stdout == b""
                   and stderr.startswith("quorvel: cannot load the library: looked for " + looked)
                   and "absent.csv" not in stderr, f"{args}: {result.returncode}, {stderr!r}")

        # The stream library likewise, for a state or live input only: beside the program is the
        # library alone, and a stream library in the current directory is not taken either.
        stream_name = "QuorvelStream.dll" if WINDOWS else "libQuorvelStream.so.1"
        shutil.copy(LIBRARY.parent / stream_name, scratch / stream_name)
        core_only = install(scratch / "core-only", with_library=True)
        if WINDOWS:
            looked = "Z:" + str(core_only.parent).replace("/", "\\") + "\\" + stream_name + " only: "
        else:
            looked = f"{core_only.parent}/{stream_name}, {core_only.parent}/../lib/{stream_name} and " \
                     f"{stream_name} on the loader's search path: "
        (scratch / "short.csv").write_bytes(b"t,A\n1,2.5\n")
        for args, pipe in ((["short.csv", "--state", "s"], False), (["-"], True)):
            result = run(args, stdin=b"t,A\n1,2.5\n", cwd=scratch, host=core_only, pipe=pipe)
            stderr = result.stderr.decode(errors="replace")
            expect("no stream library beside it", result.returncode == 1 and result.stdout == b""
                   and stderr.startswith("quorvel: cannot load the stream library: looked for " + looked)
                   and not (scratch / "s").exists(), f"{args}: {result.returncode}, {stderr!r}")
        result = run(["short.csv"], cwd=scratch, host=core_only)
        expect_output("a file needs no stream library", result, b"t,A,A_20\n1,2.5,2.5\n")

        # A folder, a file and a column named in other scripts, run from elsewhere.
        folder = scratch / "Prüfung データ" / "bin"
        named = install(folder, with_library=True)
        data = SAMPLE.read_bytes().replace(b"FTSE", "指数 Süd".encode())
        (scratch / "Kurse – 指数.csv").write_bytes(data)
        result = run(["Kurse – 指数.csv", "-c", "指数 Süd", "-p", "5"], cwd=scratch, host=named)
        expect_output("names in other scripts", result, expected_text.expected(data, ["指数 Süd"], [5]))

        # Messages are UTF-8: redirected, exactly those bytes; on a terminal (on Windows a console,
        # which shows UTF-16) the same text, as is the output.
        message = "quorvel: Fehlt – 指数.csv: cannot open: No such file or directory\n".encode()
        result = run(["Fehlt – 指数.csv"], cwd=scratch, host=named)
        expect("a name in other scripts in a message", (result.returncode, result.stderr) == (1, message),
               f"{result.returncode}, {result.stderr!r}")
        (scratch / "short.csv").write_bytes("t,指数 Süd\n1,2.5\n".encode())
        for args, want in [(["Fehlt – 指数.csv"], message),
                           (["short.csv"], "t,指数 Süd,指数 Süd_20\n1,2.5,2.5\n".encode())]:
            shown = run_on_terminal(args, cwd=scratch, host=named)
            expect("names in other scripts on a terminal", shown == want, f"{args}: {shown!r}")


def check_installed():
    with tempfile.TemporaryDirectory() as scratch:
        prefix = Path(scratch, "prefix")
        subprocess.run([os.environ["QUORVEL_CMAKE"], "--install", os.environ["QUORVEL_BUILD_DIR"],
                        "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL)
        installed = prefix / "bin" / HOST.name
        result = run([str(SAMPLE), "-p", "20,100"], cwd=scratch, host=installed)
        expect_output("installed", result, expected_text.expected(SAMPLE.read_bytes(), None, [20, 100]))


def check_usage():
    docs = (expected_text.ROOT / "docs" / "cli.md").read_text()
    block = re.search(r"```text\n(Usage: quorvel .*?)```", docs, re.S)
    result = run(["--help"])
    expect("--help", result.returncode == 0 and block and result.stdout.decode() == block.group(1),
           "the usage text differs from the one in docs/cli.md")
    version = re.search(r"project\(Quorvel VERSION ([0-9.]+)",
                        (expected_text.ROOT / "CMakeLists.txt").read_text()).group(1)
    # The program's version, then the library it loaded: the file beside it, by its whole path
    # (on Linux the file its SONAME's link leads to; under Wine on drive Z:), and the version in
    # its file name or version resource.
    library = LIBRARY.resolve()
    path = "Z:" + str(library).replace("/", "\\") if WINDOWS else str(library)
    want = f"quorvel {version}\nQuorvel library {version}, loaded from {path}\n"
    result = run(["--version"])
    expect("--version", (result.returncode, result.stdout.decode(errors="replace")) == (0, want),
           f"{result.returncode}, {result.stdout!r}, expected {want!r}")


# Runs a command and writes its exit status and peak resident set in KiB to a file.
RSS_DRIVER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
open(sys.argv[1], "w").write(f"{os.waitstatus_to_exitcode(status)} {usage.ru_maxrss}")
"""


def check_memory():
    """A file far larger than the memory it may take, generated here: the peak resident set of the
    run (its rusage) is bounded, and the output is the bytes that the same input piped in gives
    (live input, which cli.live holds to the whole input's bytes), its rows at a sample of places,
    the waves' edges among them, the core library's batch call over each whole column."""
    import ctypes
    import hashlib

    # What is held still grows with a line: one of a gigabyte, piped in under an address space
    # limit of 400 MiB, is refused with a message of the program's own, after the header.
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))

    with tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
        process = subprocess.Popen(EMULATOR + [str(HOST), "-p", "5"], stdin=subprocess.PIPE, stdout=o,
                                   stderr=e, env=ENV, preexec_fn=limit)
        try:
            process.stdin.write(b"t,A\n")
            for _ in range(64):
                process.stdin.write(b"1" * (16 << 20))
            process.stdin.write(b",2\n")
            process.stdin.close()
        except BrokenPipeError:
            pass
        status = process.wait(timeout=120)
        o.seek(0)
        e.seek(0)
        got = (status, e.read().decode(errors="replace"), o.read())
    want = (1, "quorvel: out of memory: the system refused the memory this run needs (a very long line, "
               "or many columns and periods, need the most)\n")
    # The header is out if it came in a read of its own.
    expect("out of memory", got[:2] == want and got[2] in (b"", b"t,A,A_5\n"),
           f"{got!r}; expected {want!r}")

    limit_mib = 128
    columns, periods = ["A", "B"], [20, -7]
    rng = np.random.default_rng(20261226)
    pool_rows = 1 << 16
    cents = np.cumsum(rng.integers(-300, 301, size=(pool_rows, len(columns))), axis=0) + 1_000_000
    rows = [(f"{1_700_000_000 + i}," + ",".join(f"{c // 100}.{c % 100:02d}" for c in row) + "\n").encode()
            for i, row in enumerate(cents.tolist())]
    count = 11_000_000  # rows, some 330 MB
    pick = rng.integers(0, pool_rows, size=count)
    with tempfile.TemporaryDirectory() as scratch:
        big = Path(scratch, "big.csv")
        with big.open("wb") as out:
            out.write(b"t," + ",".join(columns).encode() + b"\n")
            for start in range(0, count, 1 << 18):
                out.write(b"".join(map(rows.__getitem__, pick[start:start + (1 << 18)].tolist())))
        size = big.stat().st_size
        expect("memory", size > 2 * (limit_mib << 20), f"the input is only {size} bytes")
        args = ["-c", ",".join(columns), "-p", ",".join(map(str, periods))]
        # Rows to compare with the model: a sample, and those around each megabyte of input.
        lengths = np.array([len(r) for r in rows])[pick]
        ends = np.cumsum(lengths) + len(columns) * 2 + 2
        edges = np.searchsorted(ends, np.arange(1, size >> 20) << 20)
        sample = set(range(0, count, 7919)) | {int(e) + d for e in edges for d in (-1, 0, 1)}
        sample = {n for n in sample if 0 <= n < count} | {count - 1}

        def measured(stdin=None):
            """The run's status, peak resident set in bytes, output's hash, sampled rows and
            stderr: of the file by its name, or with stdin, of that piped in."""
            with tempfile.TemporaryFile() as e:
                # Started by a small driver: a process's peak resident set starts from its parent's
                # at the fork, and this one holds the data.
                command = [sys.executable, "-c", RSS_DRIVER, str(Path(scratch, "peak"))] + EMULATOR + \
                    [str(HOST)] + ([] if stdin else [str(big)]) + args
                process = subprocess.Popen(command, stdin=stdin or subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=e, env=ENV)
                digest, got, row, rest = hashlib.sha1(), {}, -1, b""  # the header is row -1
                while chunk := process.stdout.read(1 << 20):
                    digest.update(chunk)
                    parts = (rest + chunk).split(b"\n")
                    rest = parts.pop()
                    for k in sample.intersection(range(row, row + len(parts))):
                        got[k] = parts[k - row]
                    row += len(parts)
                process.wait()
                status, peak = map(int, Path(scratch, "peak").read_text().split())
                e.seek(0)
                return status, peak << 10, digest.hexdigest(), got, e.read()

        status, peak, digest, got, error = measured()
        expect("memory", status == 0, f"exit status {status}: {error!r}")
        expect("memory", peak <= limit_mib << 20,
               f"peak resident set {peak >> 20} MiB for a {size >> 20} MiB input, above {limit_mib} MiB")
        # Through the stream library's pushes of live input: the same bytes.
        with subprocess.Popen(["cat", str(big)], stdout=subprocess.PIPE) as cat:
            _, _, live_digest, _, live_error = measured(cat.stdout)
        expect("memory", digest == live_digest, f"the output differs from the piped input's: {live_error!r}")
        # The core library's batch call over each whole column, at the sampled rows.
        library = ctypes.CDLL(str(LIBRARY))
        library.Quorvel.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
        values = [np.array([expected_text.binary32(f"{c // 100}.{c % 100:02d}") for c in cents[:, j]],
                           np.float32)[pick] for j in range(len(columns))]
        smooth = []
        for v in values:
            for p in periods:
                out = np.empty(count, np.float32)
                library.Quorvel(v.ctypes.data, p, count, out.ctypes.data)
                smooth.append(out)
        for n in sorted(sample):
            want = [rows[pick[n]].split(b",")[0].decode()]
            for j in range(len(columns)):
                want.append(expected_text.shortest(values[j][n]))
                want.extend(expected_text.shortest(smooth[j * len(periods) + q][n]) for q in range(len(periods)))
            if got.get(n, b"").decode() != ",".join(want):
                expect("memory", False, f"line {n + 2}: got {got.get(n)!r}, expected {','.join(want)!r}")
                break


{"memory": check_memory, "output": check_output, "errors": check_errors, "loading": check_loading, "usage": check_usage,
 "installed": check_installed, "cases": check_cases, "state": check_state, "live": check_live}[CHECK]()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
