"""Quorvel from Python: the library's two-pole low-pass filter over numpy arrays, through ctypes.

    import numpy as np, quorvel
    closes = np.array([1628.75, 1613.63, 1606.51, 1621.04, 1618.16])
    smooth = quorvel.filter(closes, period=10)  # a new float32 array of the same length

The library is found, in this order, at
  1. the path given to load() (or to Library()),
  2. the path in the environment variable QUORVEL_LIBRARY,
  3. this package's own directory (where a wheel or an installer would put it),
  4. the build trees of a source checkout (build/<preset>/bin), then the system's library search.
Nothing is loaded from the current directory unless a path names it.
"""

import ctypes
import ctypes.util
import operator
import os
import sys
from pathlib import Path

import numpy as np

__all__ = ["Library", "load", "filter", "candidates"]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

if sys.platform == "win32":
    _NAMES = ("Quorvel.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libQuorvel.dylib",)
else:
    _NAMES = ("libQuorvel.so", "libQuorvel.so.1")

# The source checkout's build trees, preferred in this order.
_PRESETS = ("linux", "linux-clang", "linux-native", "linux-clang-native", "win64", "win32")


def candidates():
    """The absolute paths load() would take when given no path, best first: QUORVEL_LIBRARY's
    whether or not it exists (a wrong setting should fail, not be passed over), then the files
    that exist beside the package and in the build trees."""
    found = []
    env = os.environ.get("QUORVEL_LIBRARY")
    if env:
        found.append(Path(env).expanduser().resolve())
    here = Path(__file__).resolve().parent
    places = [here] + [here.parent.parent / "build" / preset / "bin" for preset in _PRESETS]
    for place in places:
        for name in _NAMES:
            path = place / name
            if path.is_file():
                found.append(path)
    return found


class Library:
    """One loaded copy of the library. filter() is its only operation."""

    def __init__(self, path):
        raw = os.fspath(path)
        self.path = Path(raw)
        # A path is loaded as an absolute one, so that the loader never searches for it (nor in
        # the current directory); a bare name, as the system search gives, goes to the loader's search.
        bare = os.sep not in raw and not (os.altsep and os.altsep in raw)
        name = raw if bare else str(self.path.resolve())
        self._dll = ctypes.CDLL(name)
        function = self._dll.Quorvel
        # void Quorvel(const float* input, int32_t period, int32_t count, float* output), cdecl.
        function.argtypes = [
            ctypes.POINTER(ctypes.c_float),
            ctypes.c_int32,
            ctypes.c_int32,
            ctypes.POINTER(ctypes.c_float),
        ]
        function.restype = None
        self._function = function

    def __repr__(self):
        return f"quorvel.Library({str(self.path)!r})"

    def filter(self, series, period):
        """Filters a 1-D series and returns the result as a new float32 array.

        series: any array-like of numbers, converted to contiguous float32 (float64 values are
            rounded to float32 first, as a float32 host would hold them). It is never modified.
        period: an int in the int32 range (a Python int or a numpy integer; not a float or bool).

        The first two elements are copied bit for bit; every later one is the two-pole low-pass
        filter of the series at that period, bit-exact. NaN in the input propagates: it turns every
        later element into NaN (two elements on for the input, then forever through the feedback).
        Period 0 gives elements 0 and 1 unchanged and NaN from element 2 on; a negative period
        makes the filter unstable, so its output grows without bound and overflows to inf or NaN.

        Raises TypeError for a period that is not an integer, OverflowError for a period or a
        length outside int32, and ValueError for a series that is not 1-D.
        """
        if isinstance(period, (bool, np.bool_)):
            raise TypeError("period must be an integer, not a bool")
        try:
            period = operator.index(period)
        except TypeError:
            raise TypeError(f"period must be an integer, not {type(period).__name__}") from None
        if not INT32_MIN <= period <= INT32_MAX:
            raise OverflowError(f"period {period} is outside the int32 range")

        # Shape and length before conversion, so that an oversized series is refused before a
        # float32 copy of it is made.
        shape = np.shape(series)
        if len(shape) != 1:
            raise ValueError(f"series must be 1-D, not of shape {shape}")
        if shape[0] > INT32_MAX:
            raise OverflowError(f"series of {shape[0]} elements: the library takes at most {INT32_MAX}")

        source = np.ascontiguousarray(series, dtype=np.float32)
        result = np.empty_like(source)
        pointer = ctypes.POINTER(ctypes.c_float)
        self._function(
            source.ctypes.data_as(pointer), period, len(source), result.ctypes.data_as(pointer)
        )
        return result


def load(path=None):
    """Loads the library: from path if given, else from the first of candidates(), else by the
    system's library search. Raises OSError when there is none."""
    if path is not None:
        path = Path(path).expanduser()
        if not path.is_file():
            raise FileNotFoundError(f"no library at {path}")
        return Library(path.resolve())
    found = candidates()
    if found:
        return Library(found[0])
    # The system's search (ldconfig's cache on Linux, PATH on Windows) answers with a bare name or
    # an absolute path, never a relative one.
    system = ctypes.util.find_library("Quorvel")
    if system and (os.path.isabs(system) or os.sep not in system):
        return Library(system)
    raise OSError(
        "Quorvel library not found: pass a path to quorvel.load(), set QUORVEL_LIBRARY, "
        "or build it (cmake --preset linux && cmake --build --preset linux)"
    )


_default = None


def filter(series, period):  # noqa: A001 - the library's one operation, named as in the README
    """Filters series with the library that load() finds; see Library.filter."""
    global _default
    if _default is None:
        _default = load()
    return _default.filter(series, period)
