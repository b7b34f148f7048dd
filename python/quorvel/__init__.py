"""Quorvel from Python: the library's two-pole low-pass filter over numpy arrays and pandas objects.

    import numpy as np, quorvel
    closes = np.array([1628.75, 1613.63, 1606.51, 1621.04, 1618.16])
    smooth = quorvel.filter(closes, period=10)  # a new float32 array of the same length

A live series, one value at a time, continues with the stream library's bits (see Stream):

    stream = quorvel.Stream(10)
    stream.push(closes)        # the history, as one array
    stream.push(1624.29)       # then each new value, as it comes

The results are the libraries' own, bit for bit: the package calls their exported functions
through ctypes and computes nothing itself. Each library is found, in this order, at
  1. the path given to load() or load_stream() (or to Library() or StreamLibrary()),
  2. the path in the environment variable QUORVEL_LIBRARY (QUORVEL_STREAM_LIBRARY),
  3. this package's own directory (where the wheel puts both),
  4. the build trees of a source checkout (build/<preset>/bin), then the system's library search.
Nothing is loaded from the current directory unless a path names it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import itertools
import operator
import os
import re
import sys
import threading
from collections.abc import Iterator, Mapping
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Callable, Optional, Union

import numpy as np

__all__ = ["Library", "load", "filter", "candidates", "Stream", "StreamBank", "StreamLibrary", "load_stream",
           "__version__"]


def _checkout_version() -> str:
    # A source checkout has no configured _version.py: the version is read from the one place
    # it is set, the project() line.
    try:
        text = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    except OSError:
        return "0+unknown"
    found = re.search(r"project\(Quorvel\s+VERSION\s+([0-9.]+)", text)
    return found.group(1) if found else "0+unknown"


try:
    from ._version import __version__
except ImportError:
    __version__ = _checkout_version()

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

if sys.platform == "win32":
    _NAMES = ("Quorvel.dll",)
    _STREAM_NAMES = ("QuorvelStream.dll",)
    _ROWS_NAMES = ("quorvel_rows.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libQuorvel.dylib",)
    _STREAM_NAMES = ("libQuorvelStream.dylib",)
    _ROWS_NAMES = ("libquorvel_rows.dylib",)
else:
    _NAMES = ("libQuorvel.so", "libQuorvel.so.1")
    _STREAM_NAMES = ("libQuorvelStream.so", "libQuorvelStream.so.1")
    _ROWS_NAMES = ("libquorvel_rows.so",)

# Each library the package loads, by the name the system's search knows it by: its file names, the
# variable that names its path, and the function that loads it.
_LIBRARIES = {
    "Quorvel": (_NAMES, "QUORVEL_LIBRARY", "load"),
    "QuorvelStream": (_STREAM_NAMES, "QUORVEL_STREAM_LIBRARY", "load_stream"),
}

# The source checkout's build trees, preferred in this order.
_PRESETS = ("linux", "linux-clang", "linux-native", "linux-clang-native", "win64", "win32")

_F32 = np.dtype(np.float32)
_F64 = np.dtype(np.float64)
_NDARRAY = np.ndarray
_EMPTY = np.empty
# A c_float over an array's first element: how a pointer is passed (typed loosely, as the stubs
# do not count ndarray as a writable buffer).
_FLOAT_BUFFER: Callable[[Any], Any] = ctypes.c_float.from_buffer
_DOUBLE_BUFFER: Callable[[Any], Any] = ctypes.c_double.from_buffer

# What each refused dtype kind is called in an error.
_REFUSED_KINDS = {
    "b": "bool",
    "c": "complex",
    "M": "datetime",
    "m": "timedelta",
    "O": "object",
    "U": "str",
    "S": "bytes",
    "V": "structured",
}

Series = Any  # a 1-D or 2-D array-like of real numbers, a pandas Series or DataFrame


def candidates(library: str = "Quorvel") -> list[Path]:
    """The absolute paths load() would take when given no path, best first: QUORVEL_LIBRARY's
    whether or not it exists (a wrong setting should fail, not be passed over), then the files
    that exist beside the package and in the build trees. candidates("QuorvelStream"): the same
    for load_stream(), with QUORVEL_STREAM_LIBRARY."""
    if library not in _LIBRARIES:
        raise ValueError(f"library must be one of {sorted(_LIBRARIES)}, not {library!r}")
    names, variable, _ = _LIBRARIES[library]
    found = []
    env = os.environ.get(variable)
    if env:
        found.append(Path(env).expanduser().resolve())
    here = Path(__file__).resolve().parent
    places = [here] + [here.parent.parent / "build" / preset / "bin" for preset in _PRESETS]
    for place in places:
        for name in names:
            path = place / name
            if path.is_file():
                found.append(path)
    return found


def _find(library: str, path: Union[str, os.PathLike, None]) -> Union[str, Path]:
    """What load() or load_stream() loads: path if given, else the first of candidates(), else
    what the system's library search answers; OSError when there is none."""
    if path is not None:
        path = Path(path).expanduser()
        if not path.is_file():
            raise FileNotFoundError(f"no library at {path}")
        return path.resolve()
    found = candidates(library)
    if found:
        return found[0]
    # The system's search (ldconfig's cache on Linux, PATH on Windows) answers with a bare name or
    # an absolute path, never a relative one.
    system = ctypes.util.find_library(library)
    if system and (os.path.isabs(system) or os.sep not in system):
        return system
    _, variable, loader = _LIBRARIES[library]
    raise OSError(
        f"{library} library not found: pass a path to quorvel.{loader}(), set {variable}, "
        "or install the wheel (see the README)"
    )


def _dll_name(path: Union[str, os.PathLike]) -> tuple[str, bool]:
    """The name to give the loader for path, and whether it is a bare name: a path is loaded as an
    absolute one, so that the loader never searches for it (nor in the current directory); a bare
    name, as the system search gives, goes to the loader's search."""
    raw = os.fspath(path)
    bare = os.sep not in raw and not (os.altsep and os.altsep in raw)
    return (raw if bare else str(Path(raw).resolve())), bare


def _load_helper(name: Optional[str]) -> Optional[ctypes.CDLL]:
    """The package's helper beside the library at name, if there is one (none for a bare name)."""
    if name is None:
        return None
    for rows_name in _ROWS_NAMES:
        path = Path(name).parent / rows_name
        if path.is_file():
            return ctypes.CDLL(str(path))
    return None


def _cpu_count() -> int:
    # The CPUs this process may run on, which in a container or under a cluster's scheduler can
    # be fewer than the machine has.
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return os.cpu_count() or 1


# The fewest elements worth a block of their own on another thread: about 0.3 ms of filtering,
# some ten times what claiming it costs. (2^17 measured no faster on 10^7 elements, float32 or
# float64, though it gives 15 threads four blocks each rather than two or three.)
_BLOCK_ELEMENTS = 1 << 18

_pools: dict[int, ThreadPoolExecutor] = {}
_pools_lock = threading.Lock()


def _forget_pools() -> None:
    # A forked child has none of its parent's threads: it makes its own pools when it needs them.
    global _pools_lock
    _pools.clear()
    _pools_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pools)


def _pool(workers: int) -> ThreadPoolExecutor:
    # One pool per size, made once: starting threads on every call would cost more than a
    # small batch takes.
    with _pools_lock:
        pool = _pools.get(workers)
        if pool is None:
            pool = _pools[workers] = ThreadPoolExecutor(workers, thread_name_prefix="quorvel")
        return pool


def _check_period(period: Any) -> int:
    if isinstance(period, (bool, np.bool_)):
        raise TypeError("period must be an integer, not a bool")
    try:
        period = operator.index(period)
    except TypeError:
        raise TypeError(f"period must be an integer, not {type(period).__name__}") from None
    if not INT32_MIN <= period <= INT32_MAX:
        raise OverflowError(f"period {period} is outside the int32 range")
    return period


def _check_workers(workers: Optional[int]) -> int:
    if workers is None:
        return _cpu_count()
    if isinstance(workers, (bool, np.bool_)):
        raise TypeError("workers must be an integer, not a bool")
    try:
        workers = operator.index(workers)
    except TypeError:
        raise TypeError(f"workers must be an integer, not {type(workers).__name__}") from None
    if workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    return workers


def _as_array(series: Any) -> np.ndarray:
    """The series as an ndarray of real numbers, not yet converted, or an error saying what it is."""
    if isinstance(series, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(series)
        if mask.any():
            where = tuple(int(i) for i in np.argwhere(mask)[0])
            raise ValueError(f"series has masked elements, the first at index {_index(where)}")
        array = np.asarray(series.data)
    elif isinstance(series, np.ndarray):
        # A subclass (np.matrix, a memmap) as the plain array it holds: a matrix's rows would
        # otherwise stay 2-D when it is flattened.
        array = series if type(series) is np.ndarray else np.asarray(series)
    else:
        if isinstance(series, (str, bytes, bytearray)):
            raise TypeError(f"series must be an array-like of real numbers, not {type(series).__name__}")
        if isinstance(series, Mapping):
            raise TypeError(f"series must be an array-like of real numbers, not a mapping "
                            f"({type(series).__name__}); pass its values as a list or an array")
        if isinstance(series, Iterator):
            raise TypeError(f"series must be an array-like of real numbers, not an iterator "
                            f"({type(series).__name__}); pass a list or an array")
        if isinstance(series, (set, frozenset)):
            raise TypeError(f"series must be an array-like of real numbers, not a {type(series).__name__}, "
                            f"which has no order")
        array = np.asarray(series)
        if isinstance(series, (list, tuple)) and array.ndim in (1, 2) and array.dtype.kind in "fiuO":
            array = _checked_sequence(series, array)
    kind = array.dtype.kind
    if kind not in "fiu":
        name = _REFUSED_KINDS.get(kind, str(array.dtype))
        raise TypeError(f"series must hold real numbers, not {name} values (dtype {array.dtype})")
    return array


def _index(where: tuple[int, ...]) -> str:
    return str(where[0]) if len(where) == 1 else str(where)


# Integers up to this magnitude are exact in binary64, so rounding them to binary32 through it is
# one rounding; beyond it, two roundings can differ from one.
_EXACT_IN_BINARY64 = 2**53


def _checked_sequence(series: Any, array: np.ndarray) -> np.ndarray:
    """A list's or tuple's values as numpy made them, checked as numpy does not: a bool among
    numbers is refused rather than taken as 0 or 1, and an integer too large for binary64 to hold
    exactly is rounded to binary32 once, not twice (or refused if it does not fit)."""
    rows = [series] if array.ndim == 1 else series
    exact = False
    for r, row in enumerate(rows):
        if set(map(type, row)) <= {float}:
            continue  # the usual list, checked at the speed of one pass in C
        for i, value in enumerate(row):
            kind = type(value)
            if kind is bool or kind is np.bool_:
                where = (i,) if array.ndim == 1 else (r, i)
                raise TypeError(f"series must hold real numbers, not bool values: series[{_index(where)}] "
                                f"is {value!r}")
            if kind is int and not -_EXACT_IN_BINARY64 <= value <= _EXACT_IN_BINARY64:
                exact = True
    if not exact:
        return array
    # Each large integer replaced by its binary32 value, which binary64 holds exactly.
    converted = [[_int_to_binary32(value, (i,) if array.ndim == 1 else (r, i)) if type(value) is int else value
                  for i, value in enumerate(row)] for r, row in enumerate(rows)]
    result = np.array(converted if array.ndim == 2 else converted[0])
    return result if result.dtype.kind != "O" else array


def _int_to_binary32(value: int, where: tuple[int, ...]) -> float:
    """value rounded to the nearest binary32, ties to even, as a float; a ValueError naming
    where it is when it rounds to an infinity."""
    magnitude = abs(value)
    shift = max(0, magnitude.bit_length() - 24)
    kept, rest = divmod(magnitude, 1 << shift)
    if shift and (rest > 1 << (shift - 1) or (rest == 1 << (shift - 1) and kept & 1)):
        kept += 1
    if kept << shift >= 2**128:
        digits = len(str(magnitude))
        shown = repr(value) if digits <= 40 else f"an integer of {digits} digits"
        raise ValueError(f"series[{_index(where)}] = {shown} is finite but does not fit binary32 "
                         f"(largest magnitude {float(np.finfo(_F32).max)!r})")
    return float(-kept << shift if value < 0 else kept << shift)


# The smallest magnitude that rounds to an infinity in binary32: the largest binary32 plus half
# its last place, where ties to even goes up.
_ROUNDS_TO_INFINITY = 2.0**128 - 2.0**103


def _fits(array: np.ndarray) -> bool:
    """True when no element can round to an infinity. NaN and the infinities answer False (or
    are ignored by Python's min and max) and are sorted out after the conversion."""
    if array.size <= 64:  # a few elements: Python's min and max cost less than two reductions
        values = array.ravel().tolist()
        return not values or (-_ROUNDS_TO_INFINITY < min(values) and max(values) < _ROUNDS_TO_INFINITY)
    return bool(-_ROUNDS_TO_INFINITY < array.min()) and bool(array.max() < _ROUNDS_TO_INFINITY)


class _Overflow(ValueError):
    """A finite value that rounds to an infinity in binary32, and its index."""

    def __init__(self, value: Any, where: tuple[int, ...]) -> None:
        super().__init__(f"series[{_index(where)}] = {value!r} is finite but does not fit binary32 "
                         f"(largest magnitude {float(np.finfo(_F32).max)!r})")
        self.value = value
        self.where = where


def _overflow(array: np.ndarray, where: tuple[int, ...]) -> ValueError:
    return _Overflow(array[where], where)


def _overflow_at_label(error: _Overflow, index: Any, name: str) -> ValueError:
    position = error.where[0]
    return ValueError(f"{name} at label {index[position]!r} (row {position}): {error.value!r} is finite "
                      f"but does not fit binary32 (largest magnitude {float(np.finfo(_F32).max)!r})")


def _to_float32(array: np.ndarray) -> np.ndarray:
    """Rounds to the nearest binary32, refusing finite values that do not fit."""
    if array.dtype == _F32:
        return array
    if array.dtype.kind != "f" or _fits(array):
        return array.astype(_F32)  # integers of up to 64 bits always fit
    with np.errstate(over="ignore"):
        converted = array.astype(_F32)
    overflow = np.isinf(converted) & np.isfinite(array)
    if overflow.any():
        raise _overflow(array, tuple(int(i) for i in np.argwhere(overflow)[0]))
    return converted


# The length from which a series is filtered by its own call of the library, which runs one long
# series faster than a lane of the block loop does, rather than among other series in lanes.
_LONG_SERIES = 1 << 16

# A long float64 series is filtered in pieces of this many elements, long enough for the library's
# widest chains, as the rest is still being rounded; at periods up to this one, where pieces that
# long still run the chains (longer periods need longer warm-ups, and so longer pieces).
_PIECE = 1 << 19
_PIECE_PERIOD = 128
# Buffers of a piece each that the rounded pieces take in turn: 6 MB, which stays in cache, where
# rounding the whole series into a new array measured some 0.2 times the filter's time slower.
_PIECE_SLOTS = 3
# Threads that round ahead of the filter: two outrun it; more measured slower, as they contend
# with it for memory.
_PIECE_HELPERS = 2


def _bounds(rows: int, count: int, unit: int, workers: int) -> list[int]:
    """Where the blocks of rows of count elements begin, and the end: a few blocks per thread, so
    that a thread slowed by the machine's other work does not hold up the rest; none so small that
    claiming it costs more than it takes; each but the last a whole number of units of rows."""
    sets = -(-rows // unit)
    blocks = min(sets, workers * 4 if workers > 1 else 1, max(1, rows * count // _BLOCK_ELEMENTS))
    return [min(rows, sets * k // blocks * unit) for k in range(blocks + 1)]


def _run_blocks(blocks: int, block: Callable[[int], None], workers: int) -> None:
    """block(k) for every k below blocks, on this thread and up to workers - 1 of the pool's."""
    if blocks == 1:
        block(0)
        return
    # Each thread, this one included, claims the next block until none is left: a handful of
    # tasks per call, however many blocks. (next() on a count is atomic under the GIL.)
    claim = itertools.count().__next__

    def work() -> None:
        k = claim()
        while k < blocks:
            block(k)
            k = claim()

    helpers = min(workers, blocks) - 1
    tasks = [_pool(helpers).submit(work) for _ in range(helpers)] if helpers > 0 else []
    try:
        work()
    finally:
        # The caller's arrays stay referenced until every block has finished.
        for task in tasks:
            task.result()


class Library:
    """One loaded copy of the library. filter() is its only operation."""

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self.path = Path(os.fspath(path))
        name, bare = _dll_name(path)
        self._dll = ctypes.CDLL(name)
        function = self._dll.Quorvel
        # void Quorvel(const float* input, int32_t period, int32_t count, float* output), cdecl.
        # Pointers go in as c_float objects over the arrays' buffers (made in a fraction of the
        # time numpy's .ctypes takes) or, for read-only arrays, as plain addresses.
        function.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_int32, ctypes.c_int32,
                             ctypes.POINTER(ctypes.c_float)]
        function.restype = None
        self._function = function
        # The same function taking addresses as integers, for series in the middle of a block.
        address = ctypes.cast(function, ctypes.c_void_p).value
        if address is None:
            raise OSError(f"{name}: Quorvel resolved to a null address")
        self._by_address = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                            ctypes.c_void_p)(address)
        self._address = address
        # Rows per set of lanes in the block loop, and the longest float64 series its helper
        # converts and filters in one foreign call: the helper's own figures.
        self._lane_rows = 1
        self._short_double_max = 0
        self._rows_double: Any = None
        self._narrow: Any = None
        self._rows, self._short_double = self._load_rows(name if not bare else None)
        # The stream library beside this one, loaded when a long float64 series first needs it:
        # its init and push, or False where there is none.
        self._beside = None if bare else name
        self._stream: Any = None

    def _load_rows(self, name: Optional[str]) -> tuple[Any, Any]:
        # The block loop beside the library, if there is one; without it each series is its own
        # foreign call, with the same bits and more time holding the interpreter lock, and a
        # float64 series is converted by numpy.
        helper = _load_helper(name)
        if helper is None:
            return None, None
        rows = helper.quorvel_rows
        rows.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64,
                         ctypes.c_int32, ctypes.c_int32]
        rows.restype = None
        rows_double = helper.quorvel_rows_double
        rows_double.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64,
                                ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
        rows_double.restype = ctypes.c_int64
        self._rows_double = rows_double
        narrow = helper.quorvel_narrow
        narrow.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p]
        narrow.restype = ctypes.c_int64
        self._narrow = narrow
        short_double = helper.quorvel_short_double
        short_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double), ctypes.c_int32,
                                 ctypes.c_int32, ctypes.POINTER(ctypes.c_float)]
        short_double.restype = ctypes.c_int64
        for figure in (helper.quorvel_lane_rows, helper.quorvel_short_double_max):
            figure.argtypes = []
            figure.restype = ctypes.c_int32
        self._lane_rows = helper.quorvel_lane_rows()
        self._short_double_max = helper.quorvel_short_double_max()
        return rows, short_double

    def __repr__(self) -> str:
        return f"quorvel.Library({str(self.path)!r})"

    def filter(self, series: Series, period: int, *, axis: Optional[int] = None,
               workers: Optional[int] = None) -> Any:
        """Filters a series, or many, and returns the result as a new float32 array.

        series: a 1-D array-like of real numbers (floating-point or integer values), a 2-D one of
            many series, a pandas Series, or a pandas DataFrame. It is never modified. Values are
            converted to binary32 by rounding to nearest, ties to even, as numpy's astype does
            (float64 values become the float32 a float32 host would hold); a finite value too
            large for binary32 is a ValueError naming its index, while NaN and the infinities
            pass through. bool, complex, datetime, timedelta, str, bytes and object values, masked
            elements, iterators, sets and mappings are refused: nothing is converted silently.
        period: an int in the int32 range (a Python int or a numpy integer; not a float or bool).
        axis: for a 2-D array, the axis along which each series runs: -1 (the default), each row
            a series; 0, each column. A 1-D series accepts 0 or -1. A DataFrame is filtered column
            by column (axis None or 0).
        workers: threads to filter many series on; by default one per CPU this process may use.
            The bits do not depend on it.

        Returns a float32 ndarray of the input's shape; for a pandas Series, a Series with the
        same index and name; for a DataFrame, a DataFrame with the same index and columns in which
        every numeric column (integer or floating, not bool) is filtered and the others are kept.

        The first two elements of each series are copied bit for bit; every later one is the
        two-pole low-pass filter at that period, bit-exact. NaN in the input propagates: it turns
        every later element into NaN. Period 0 gives elements 0 and 1 unchanged and NaN from
        element 2 on; a negative period makes the filter unstable, so its output grows without
        bound and overflows to inf or NaN.

        Raises TypeError for what is not a series of real numbers or a period that is not an
        integer, OverflowError for a period or a length outside int32, and ValueError for a
        series of another shape, a masked element or a finite value that does not fit binary32.
        """
        # The common calls, a float32 or a short float64 series and an int period, in as few
        # steps as possible: at a few elements the wrapper, not the filter, is what a caller
        # waits for. Everything else takes the general path, with the same checks. from_buffer
        # refuses a read-only or non-contiguous array (TypeError), which then takes that path.
        if (type(series) is _NDARRAY and axis is None and type(period) is int
                and -2147483648 <= period <= 2147483647):
            shape = series.shape
            if len(shape) == 1:
                dtype = series.dtype
                count = shape[0]
                if dtype is _F32 and 0 < count <= 2147483647:
                    result = _EMPTY(count, _F32)
                    try:
                        self._function(_FLOAT_BUFFER(series), period, count, _FLOAT_BUFFER(result))
                        return result
                    except TypeError:
                        pass
                elif dtype is _F64 and 0 < count <= self._short_double_max:
                    try:
                        source = _DOUBLE_BUFFER(series)
                    except TypeError:
                        source = None
                    if source is not None:
                        # Converted, checked and filtered in one foreign call.
                        result = _EMPTY(count, _F32)
                        bad = self._short_double(self._address, source, period, count, _FLOAT_BUFFER(result))
                        if bad < 0:
                            return result
                        raise _overflow(series, (bad,))
        return self._filter(series, period, axis, workers)

    def _call(self, series: np.ndarray, period: int, count: int, result: np.ndarray) -> None:
        source: Any
        try:
            source = _FLOAT_BUFFER(series)
        except TypeError:  # read-only
            source = ctypes.cast(series.ctypes.data, ctypes.POINTER(ctypes.c_float))
        self._function(source, period, count, _FLOAT_BUFFER(result))

    def _filter(self, series: Any, period: Any, axis: Optional[int], workers: Optional[int]) -> Any:
        period = _check_period(period)
        pandas = sys.modules.get("pandas")  # a pandas object exists only once pandas is imported
        if pandas is not None:
            if isinstance(series, pandas.Series):
                return self._pandas_series(pandas, series, period, axis)
            if isinstance(series, pandas.DataFrame):
                return self._pandas_frame(pandas, series, period, axis, workers)
        array = _as_array(series)
        if array.ndim == 1:
            if axis not in (None, 0, -1):
                raise ValueError(f"axis {axis} is out of range for a 1-D series")
            self._check_length(array.shape[0])
            if array.dtype == _F64 and self._rows_double is not None:
                source = np.ascontiguousarray(array)
                # A single series has never been refused for its workers, which it did not use;
                # it takes them now for its conversion, and the default where they are not valid.
                try:
                    workers = _check_workers(workers)
                except (TypeError, ValueError):
                    workers = _check_workers(None)
                if (workers > 1 and source.shape[0] >= 2 * _PIECE and 1 <= period <= _PIECE_PERIOD
                        and self._stream_functions()):
                    return self._filter_pieces(source, period, workers)
                # One row of a block: converted and filtered by the helper, in parallel where long.
                try:
                    return self._filter_rows(source[np.newaxis], period, workers)[0]
                except _Overflow as error:
                    raise _Overflow(error.value, error.where[1:]) from None
            source = np.ascontiguousarray(_to_float32(array))
            result = _EMPTY(source.shape[0], _F32)
            if source.shape[0]:
                self._call(source, period, source.shape[0], result)
            return result
        if array.ndim == 2:
            axis = -1 if axis is None else operator.index(axis)
            if axis not in (0, 1, -1, -2):
                raise ValueError(f"axis {axis} is out of range for a 2-D array")
            self._check_length(array.shape[axis])
            rows = np.moveaxis(array, axis, -1)
            if rows.dtype == _F64 and self._rows_double is not None:
                # Converted block by block on the pool, as each block is filtered.
                source = np.ascontiguousarray(rows)
            else:
                source = np.ascontiguousarray(_to_float32(rows))
            return np.moveaxis(self._filter_rows(source, period, _check_workers(workers)), -1, axis)
        raise ValueError(f"series must be 1-D, or 2-D for many series, not of shape {array.shape}")

    @staticmethod
    def _check_length(count: int) -> None:
        # Before any float32 copy is made, so that an oversized series costs nothing.
        if count > INT32_MAX:
            raise OverflowError(f"series of {count} elements: the library takes at most {INT32_MAX}")

    def _filter_rows(self, source: np.ndarray, period: int, workers: int) -> np.ndarray:
        """Each row of a C-contiguous float32 array, or of a float64 one when the helper is
        loaded, is one series; a float64 value that does not fit binary32 raises _Overflow with
        the (row, element) of the first in row order."""
        rows, count = source.shape
        result = _EMPTY((rows, count), _F32)
        if rows == 0 or count == 0:
            return result
        double = source.dtype == _F64
        source_address = source.ctypes.data
        result_address = result.ctypes.data
        in_row = count * source.itemsize
        out_row = count * _F32.itemsize
        address, function = self._address, self._by_address
        if count >= _LONG_SERIES or self._rows is None:
            if double:
                # Rounded first, in parallel chunks that the pool shares out; then each row by one
                # call of the library, which on a long series outruns the lanes.
                narrowed = _EMPTY((rows, count), _F32)
                self._narrow_all(source, narrowed, workers)
                source_address = narrowed.ctypes.data
                in_row = out_row
            else:
                narrowed = source  # referenced, as source is, until every block has finished

            def rows_block(first: int, last: int) -> None:
                for row in range(first, last):
                    function(source_address + row * in_row, period, count, result_address + row * out_row)

            bounds = _bounds(rows, count, 1, workers)
            _run_blocks(len(bounds) - 1, lambda k: rows_block(bounds[k], bounds[k + 1]), workers)
            return result
        bounds = _bounds(rows, count, self._lane_rows, workers)
        rows_function, rows_double = self._rows, self._rows_double
        bad: list[int] = []

        def block(k: int) -> None:
            first, last = bounds[k], bounds[k + 1]
            if double:
                where = rows_double(address, source_address + first * in_row, result_address + first * out_row,
                                    last - first, count, period, 1)
                if where == -2:
                    raise MemoryError(f"no memory to round {min(last - first, self._lane_rows)} series of {count} "
                                      "elements to binary32")
                if where >= 0:
                    bad.append(first * count + where)
            else:
                rows_function(address, source_address + first * in_row, result_address + first * out_row,
                              last - first, count, period)

        _run_blocks(len(bounds) - 1, block, workers)
        if bad:
            raise _overflow(source, divmod(min(bad), count))
        return result

    def _stream_functions(self) -> bool:
        """Whether the stream library beside this one is loaded, loading it the first time."""
        if self._stream is None:
            self._stream = False
            if self._beside is not None:
                for stream_name in _STREAM_NAMES:
                    path = Path(self._beside).parent / stream_name
                    if path.is_file():
                        dll = ctypes.CDLL(str(path))
                        init, push = dll.quorvel_stream_init, dll.quorvel_stream_push
                        init.argtypes = [ctypes.c_void_p, ctypes.c_int32]
                        init.restype = None
                        push.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
                        push.restype = None
                        self._stream = (init, push)
                        break
        return bool(self._stream)

    def _filter_pieces(self, source: np.ndarray, period: int, workers: int) -> np.ndarray:
        """A long float64 series: rounded in chunks on pool threads, into a few buffers small enough
        to stay in cache and used in turn, while this thread filters each piece already rounded
        through a stream, whose pushes give the bits of one call on the whole series. So the
        rounding costs this thread almost nothing."""
        count = source.shape[0]
        result = _EMPTY(count, _F32)
        chunk = _BLOCK_ELEMENTS
        per_piece = max(1, _PIECE // chunk)
        piece = per_piece * chunk
        chunks = -(-count // chunk)
        pieces = -(-count // piece)
        slots = _EMPTY((_PIECE_SLOTS, piece), _F32)
        ready = [threading.Event() for _ in range(chunks)]
        # freed[p]: piece p is filtered, so its buffer may take piece p + _PIECE_SLOTS.
        freed = [threading.Event() for _ in range(pieces)]
        bad: list[int] = []
        stop = False
        source_address, slots_address, narrow = source.ctypes.data, slots.ctypes.data, self._narrow
        claim = itertools.count().__next__

        def work() -> None:
            # In order, so that the pieces are ready in the order they are filtered.
            k = claim()
            while k < chunks:
                first = k * chunk
                number = first // piece
                if number >= _PIECE_SLOTS:
                    freed[number - _PIECE_SLOTS].wait()
                if not stop:
                    offset = (number % _PIECE_SLOTS) * piece + first - number * piece
                    where = narrow(source_address + first * _F64.itemsize, min(chunk, count - first),
                                   slots_address + offset * _F32.itemsize)
                    if where >= 0:
                        bad.append(first + where)
                ready[k].set()
                k = claim()

        helpers = min(workers - 1, chunks, _PIECE_HELPERS)
        tasks = [_pool(helpers).submit(work) for _ in range(helpers)]
        init, push = self._stream
        state = (ctypes.c_uint64 * 8)()
        init(state, period)
        try:
            for number in range(pieces):
                for k in range(number * per_piece, min(chunks, (number + 1) * per_piece)):
                    ready[k].wait()
                if bad:
                    break
                first = number * piece
                push(state, slots_address + (number % _PIECE_SLOTS) * piece * _F32.itemsize,
                     min(piece, count - first), result.ctypes.data + first * _F32.itemsize)
                freed[number].set()
        finally:
            stop = True
            for event in freed:
                event.set()
            for task in tasks:
                task.result()
        if bad:
            # Rounded again by numpy, which names the first value beyond binary32 (a chunk after
            # the one that found it may not have been rounded).
            _to_float32(source)
            raise _overflow(source, (min(bad),))
        return result

    def _narrow_all(self, source: np.ndarray, narrowed: np.ndarray, workers: int) -> None:
        """source's float64 values rounded into narrowed's float32, in chunks on the pool;
        _Overflow for the first that does not fit."""
        rows, count = source.shape
        total = rows * count
        chunks = max(1, min(total // _BLOCK_ELEMENTS, workers * 4 if workers > 1 else 1))
        bounds = [total * k // chunks for k in range(chunks + 1)]
        source_address, narrowed_address, narrow = source.ctypes.data, narrowed.ctypes.data, self._narrow
        bad: list[int] = []

        def chunk(k: int) -> None:
            first = bounds[k]
            where = narrow(source_address + first * _F64.itemsize, bounds[k + 1] - first,
                           narrowed_address + first * _F32.itemsize)
            if where >= 0:
                bad.append(first + where)

        _run_blocks(chunks, chunk, workers)
        if bad:
            raise _overflow(source, divmod(min(bad), count))

    def _pandas_series(self, pandas: Any, series: Any, period: int, axis: Optional[int]) -> Any:
        if axis not in (None, 0, -1):
            raise ValueError(f"axis {axis} is out of range for a pandas Series")
        return _on_pandas_series(pandas, series, lambda values: self.filter(values, period))

    def _pandas_frame(self, pandas: Any, frame: Any, period: int, axis: Optional[int],
                      workers: Optional[int]) -> Any:
        if axis not in (None, 0):
            raise ValueError("a DataFrame is filtered column by column (axis 0); "
                             "for its rows, filter frame.T")
        dtypes = list(frame.dtypes)
        numeric = [i for i, dtype in enumerate(dtypes) if _real_dtype(pandas, dtype)]
        if not numeric:
            return frame.copy()
        self._check_length(len(frame))
        workers = _check_workers(workers)
        try:
            if len(numeric) == len(dtypes) and isinstance(dtypes[0], np.dtype) and len(set(dtypes)) == 1:
                # Every column of one numpy dtype: its values as one 2-D block, each column a row
                # (the frame's own block when pandas keeps one), converted and filtered as rows
                # are; the result is a frame over the filtered block, with no copy per column.
                values = frame.to_numpy().T
                if values.dtype == _F64 and self._rows_double is not None:
                    block = np.ascontiguousarray(values)
                else:
                    block = np.ascontiguousarray(_to_float32(values))
                return self._frame_result(pandas, frame, self._filter_rows(block, period, workers))
            # Each column converted on its own, as a Series would be, so that the bits are those of
            # one call per column; then all columns on the thread pool as the rows of one block.
            block = _EMPTY((len(numeric), len(frame)), _F32)
            for row, i in enumerate(numeric):
                values = _as_array(_pandas_values(pandas, frame.iloc[:, i]))
                try:
                    if values.dtype == _F64 and self._narrow is not None:
                        self._narrow_all(np.ascontiguousarray(values)[np.newaxis], block[row:row + 1], workers)
                    else:
                        block[row] = _to_float32(values)
                except _Overflow as error:
                    raise _Overflow(error.value, (row, error.where[-1])) from None
        except _Overflow as error:
            # (row of the block, element): the column and the label are named.
            row, position = error.where
            raise _overflow_at_label(_Overflow(error.value, (position,)), frame.index,
                                     f"column {frame.columns[numeric[row]]!r}") from None
        filtered = self._filter_rows(block, period, workers)
        if len(numeric) == len(dtypes):
            return self._frame_result(pandas, frame, filtered)
        result = frame.copy()
        for row, i in enumerate(numeric):
            result.isetitem(i, filtered[row])
        return result

    @staticmethod
    def _frame_result(pandas: Any, frame: Any, filtered: np.ndarray) -> Any:
        # The frame's columns as the rows of filtered: pandas keeps a 2-D array's transpose as
        # its block, so the frame holds filtered itself. attrs and flags follow as a copy's do.
        result = pandas.DataFrame(filtered.T, index=frame.index, columns=frame.columns, copy=False)
        return result.__finalize__(frame, method="copy")


def _on_pandas_series(pandas: Any, series: Any, function: Callable[[np.ndarray], np.ndarray]) -> Any:
    """function of a Series' values, as a Series with its index and name; a value too large for
    binary32 named by its label."""
    try:
        values = function(_pandas_values(pandas, series))
    except _Overflow as error:
        raise _overflow_at_label(error, series.index, f"series {series.name!r}") from None
    return pandas.Series(values, index=series.index, name=series.name, copy=False)


def _pandas_values(pandas: Any, series: Any) -> np.ndarray:
    """A Series' values as numpy holds them; a missing value of a nullable dtype is an error."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        return series.to_numpy()
    if not _real_dtype(pandas, dtype):
        raise TypeError(f"series must hold real numbers, not {dtype} values")
    if isinstance(dtype, pandas.SparseDtype):
        # Every element has its value (stored, or the fill value): the dense series is the same one.
        return series.sparse.to_dense().to_numpy()
    missing = series.isna().to_numpy()
    if missing.any():
        label = series.index[int(np.argmax(missing))]
        raise ValueError(f"series {series.name!r} has a missing value at {label!r}")
    return series.to_numpy(dtype=dtype.numpy_dtype)


def _real_dtype(pandas: Any, dtype: Any) -> bool:
    """Whether pandas holds real numbers in dtype: numeric, and not bool (a sparse dtype answers
    for its values)."""
    return pandas.api.types.is_numeric_dtype(dtype) and not pandas.api.types.is_bool_dtype(dtype)


def load(path: Union[str, os.PathLike, None] = None) -> Library:
    """Loads the library: from path if given, else from the first of candidates(), else by the
    system's library search. Raises OSError when there is none."""
    return Library(_find("Quorvel", path))


_default: Optional[Library] = None


def filter(series: Series, period: int, *, axis: Optional[int] = None,  # noqa: A001
           workers: Optional[int] = None) -> Any:
    """Filters series with the library that load() finds; see Library.filter."""
    global _default
    library = _default
    if library is None:
        library = _default = load()
    return library.filter(series, period, axis=axis, workers=workers)


# The live series: streams and banks of them over the stream library, with this module's input rule.
from ._stream import Stream, StreamBank, StreamLibrary, load_stream  # noqa: E402
