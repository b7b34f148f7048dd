"""The Python side of the stream interchange matrix (docs/stream-interchange.md): every case of
<work>/cases saved or loaded through the installed package's quorvel.Stream, in pieces of other
sizes and forms than the C side's. Run by the interpreter of the environment python.installed
makes, so that the package is the wheel's, with its own copy of the library:

    stream_matrix.py save <work> <name>
    stream_matrix.py load <work> <name> <saver>

Exits 77 (a skip) when the package is not installed for this interpreter.
"""

import random
import sys
from pathlib import Path

SKIP = 77


def read_case(path):
    """(period, prefix, input as float32) of a case file."""
    fields = {}
    for line in path.read_text().splitlines():
        if not line.startswith("#"):
            key, _, value = line.partition(" ")
            fields[key] = value
    try:
        words = fields["input"].split(",")
        series = np.array([int(word, 16) for word in words], np.uint32).view(np.float32)
        period, prefix = int(fields["period"]), int(fields["prefix"])
    except (KeyError, ValueError):
        raise SystemExit(f"stream_matrix.py: {path}: not a case file") from None
    if not 0 <= prefix <= len(series):
        raise SystemExit(f"stream_matrix.py: {path}: prefix {prefix} outside the series of {len(series)}")
    return period, prefix, series


def push(stream, series, start, end, output, rng):
    """series[start:end] pushed in pieces of 0 to 4 values and now and then long ones, in each
    form push takes (a Python float, a numpy scalar, a list, a float32 or float64 array); the
    outputs into output[start:end]."""
    while start < end:
        size = min(end - start, rng.randrange(800) if rng.randrange(7) == 0 else rng.randrange(5))
        piece = series[start:start + size]
        form = rng.randrange(4)
        if size == 1 and form == 0:
            output[start] = stream.push(float(piece[0]))
        elif size == 1 and form == 1:
            output[start] = stream.push(piece[0])
        elif form == 2:
            output[start:start + size] = stream.push([float(x) for x in piece])
        else:
            # float64 holds every binary32 exactly, so it narrows back to the same bits.
            output[start:start + size] = stream.push(piece if form == 3 else piece.astype(np.float64))
        start += size


def write_outputs(path, values):
    words = ",".join(f"{b:08X}" for b in values.view(np.uint32))
    path.write_text(f"outputs {words}\n" if words else "outputs\n")


def main(argv):
    save = len(argv) == 4 and argv[1] == "save"
    load = len(argv) == 5 and argv[1] == "load"
    if not save and not load:
        print(__doc__, file=sys.stderr)
        return 2
    work, name = Path(argv[2]), argv[3]
    cases = (work / "cases" / "index.txt").read_text().split()
    for case in cases:
        period, prefix, series = read_case(work / "cases" / f"{case}.txt")
        output = np.zeros(len(series), np.float32)
        rng = random.Random(period * 7919 + prefix)
        if save:
            stream = quorvel.Stream(period)
            push(stream, series, 0, prefix, output, rng)
            (work / "saved" / name / f"{case}.image").write_bytes(stream.to_bytes())
            push(stream, series, prefix, len(series), output, rng)
            write_outputs(work / "saved" / name / f"{case}.out", output)
        else:
            saver = argv[4]
            # A refused image is a ValueError with the library's reason, and the run fails.
            stream = quorvel.Stream.from_bytes((work / "saved" / saver / f"{case}.image").read_bytes())
            push(stream, series, prefix, len(series), output, rng)
            write_outputs(work / "loaded" / name / saver / f"{case}.out", output[prefix:])
    print(f"matrix {argv[1]}: {len(cases)} cases as {name}{' from ' + argv[4] if load else ''}, "
          f"quorvel {quorvel.__version__} from {Path(quorvel.__file__).parent}")
    return 0


if __name__ == "__main__":
    try:
        import numpy as np

        import quorvel
    except ImportError as error:
        print(f"stream_matrix.py: SKIPPED: {error.name or error} is not installed for {sys.executable} "
              "(the python.installed test makes the environment with the wheel)")
        sys.exit(SKIP)
    sys.exit(main(sys.argv))
