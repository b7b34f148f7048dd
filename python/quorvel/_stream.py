"""Live series: the stream library's streams and banks of streams, with the package's input rule.

A Stream continues the filter one value or one block at a time: split a series into pushes of any
sizes and the outputs are bit for bit those of quorvel.filter on the whole series. A StreamBank
runs many streams side by side, one new value per stream per call (one price per symbol per tick).
Values are taken as quorvel.filter takes a series (the same types, the same errors); a number is
checked as the one-element series [x] is.
"""

from __future__ import annotations

import ctypes
import operator
import os
import struct
import sys
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any, Optional, Union

import numpy as np

from . import (_DOUBLE_BUFFER, _EXACT_IN_BINARY64, _F32, _F64, _FLOAT_BUFFER, _NDARRAY, _ROUNDS_TO_INFINITY, Library,
               _as_array, _check_period, _dll_name, _find, _load_helper, _on_pandas_series, _overflow, _to_float32)

IMAGE_SIZE = 48  # QUORVEL_STREAM_IMAGE_SIZE

# The results of QuorvelStream.h that the package words itself, with the library's message.
_OK = 0
_STREAMS = 10  # QUORVEL_STREAM_BANK_STREAMS
_COUNTS_DIFFER = 11  # QUORVEL_STREAM_COUNTS_DIFFER
_RANGE = 13  # QUORVEL_STREAM_RANGE

_EMPTY = np.empty
_VOID = ctypes.c_void_p
_FLOATS = ctypes.POINTER(ctypes.c_float)
_ADDRESS = ctypes.addressof


def _floats(array: np.ndarray) -> Any:
    """A pointer to a C-contiguous float32 array's first element: a c_float over its buffer (made
    in a fraction of the time numpy's .ctypes takes) or, for a read-only array, a cast address."""
    try:
        return _FLOAT_BUFFER(array)
    except TypeError:
        return ctypes.cast(array.ctypes.data, _FLOATS)


class _State(ctypes.Structure):
    """quorvel_stream: 64 opaque bytes, this build's own."""

    _fields_ = [("opaque", ctypes.c_uint64 * 8)]


class StreamLibrary:
    """One loaded copy of the stream library. Stream and StreamBank take one as library=;
    without it they use the one load_stream() finds."""

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self.path = Path(os.fspath(path))
        name, bare = _dll_name(path)
        # Two handles on the one library: calls of many values through CDLL, which gives up the
        # interpreter lock while they run; calls of one value through PyDLL, which keeps it, as
        # giving it up and taking it back would cost more than the call. The one-value calls take
        # no argument types: converting arguments would cost more than the call too, and the
        # arguments are the package's own (byref objects and a small int).
        dll = ctypes.CDLL(name)
        quick = ctypes.PyDLL(name)

        def declare(function: Any, argtypes: list[Any], restype: Any) -> Any:
            function.argtypes = argtypes
            function.restype = restype
            return function

        size_t, i32, i64, c_int = ctypes.c_size_t, ctypes.c_int32, ctypes.c_int64, ctypes.c_int
        self._message = declare(dll.quorvel_stream_message, [c_int], ctypes.c_char_p)
        self._init = declare(dll.quorvel_stream_init, [_VOID, i32], None)
        self._push = declare(dll.quorvel_stream_push, [_VOID, _FLOATS, i32, _FLOATS], None)
        self._load = declare(dll.quorvel_stream_load, [_VOID, ctypes.c_char_p, size_t], c_int)
        self._bank_size = declare(dll.quorvel_stream_bank_size, [i32], size_t)
        self._bank_init = declare(dll.quorvel_stream_bank_init, [_VOID, size_t, i32, _VOID], c_int)
        self._bank_from_streams = declare(dll.quorvel_stream_bank_from_streams, [_VOID, size_t, i32, _VOID],
                                          c_int)
        self._bank_get = declare(dll.quorvel_stream_bank_get, [_VOID, i32, _VOID], c_int)
        self._bank_push = declare(dll.quorvel_stream_bank_push, [_VOID, _FLOATS, _FLOATS], None)
        # float64 straight in: the library rounds each value once and refuses, with nothing
        # pushed, a finite one beyond binary32, so one foreign call does the conversion too.
        self._bank_push_double = declare(dll.quorvel_stream_bank_push_double,
                                         [_VOID, ctypes.POINTER(ctypes.c_double), _FLOATS], ctypes.c_int)
        self._bank_peek = declare(dll.quorvel_stream_bank_peek, [_VOID, _FLOATS, _FLOATS], None)
        self._bank_amend = declare(dll.quorvel_stream_bank_amend, [_VOID, _FLOATS, _FLOATS], c_int)
        self._bank_count = declare(dll.quorvel_stream_bank_count, [_VOID], i64)
        self._push_one = quick.quorvel_stream_push
        self._push_one.restype = None
        self._peek_one = quick.quorvel_stream_peek
        self._peek_one.restype = None
        self._amend_one = quick.quorvel_stream_amend  # returns an int, ctypes' default
        self._period = quick.quorvel_stream_period
        self._period.restype = i32
        self._count = quick.quorvel_stream_count
        self._count.restype = i64
        self._save = quick.quorvel_stream_save
        self._save.restype = None
        self._dll, self._quick = dll, quick
        # The package's helper beside the library converts float64 values to binary32 in one
        # pass; without it numpy converts them, with the same bits.
        helper = _load_helper(None if bare else name)
        self._narrow = None
        if helper is not None:
            self._narrow = declare(helper.quorvel_narrow, [ctypes.POINTER(ctypes.c_double), i64, _FLOATS], i64)
            self._helper = helper

    def __repr__(self) -> str:
        return f"quorvel.StreamLibrary({str(self.path)!r})"

    def message(self, result: int) -> str:
        """The library's sentence for a result code."""
        return self._message(result).decode()

    def _binary32(self, array: np.ndarray) -> np.ndarray:
        """A 1-D array of real numbers as a C-contiguous float32 array, by the package's rule."""
        narrow = self._narrow
        if narrow is not None and array.dtype is _F64 and array.flags.c_contiguous and array.shape[0]:
            count = array.shape[0]
            result = _EMPTY(count, _F32)
            source = _DOUBLE_BUFFER(array) if array.flags.writeable else ctypes.cast(
                array.ctypes.data, ctypes.POINTER(ctypes.c_double))
            bad = narrow(source, count, _FLOAT_BUFFER(result))
            if bad >= 0:
                raise _overflow(array, (bad,))
            return result
        return np.ascontiguousarray(_to_float32(array))


_default: Optional[StreamLibrary] = None


def load_stream(path: Union[str, os.PathLike, None] = None) -> StreamLibrary:
    """Loads the stream library as load() loads the library: from path if given, else from the
    first of candidates("QuorvelStream") (QUORVEL_STREAM_LIBRARY's path, the package's own folder,
    a checkout's build trees), else by the system's library search. Raises OSError when there is
    none."""
    return StreamLibrary(_find("QuorvelStream", path))


def _library(library: Optional[StreamLibrary]) -> StreamLibrary:
    global _default
    if library is not None:
        if not isinstance(library, StreamLibrary):
            raise TypeError(f"library must be a quorvel.StreamLibrary, not {type(library).__name__}")
        return library
    if _default is None:
        _default = load_stream()
    return _default


def _one_value(x: Any) -> bool:
    """Whether x is one number (or what would be refused as one) rather than a series."""
    if isinstance(x, np.generic):
        return True
    if isinstance(x, np.ndarray):
        return x.ndim == 0
    return not (hasattr(x, "__len__") or hasattr(x, "__iter__") or hasattr(x, "__array__"))


def _value_bits(x: Any) -> int:
    """The bits of the binary32 the package makes of one number: quorvel.filter's rule for the
    series [x], with its errors."""
    array = _as_array(x.reshape(1) if isinstance(x, np.ndarray) else [x])
    return int(_to_float32(array).view(np.uint32)[0])


def _last_output(image: bytes) -> float:
    return float(np.frombuffer(image, "<f4", 1, 32)[0])


class Stream:
    """The filter over a live series at one period: push values as they come, and each gets the
    output quorvel.filter would give it on the whole series so far, bit for bit.

        stream = quorvel.Stream(20)
        stream.push(history)     # a float32 array: the outputs of the history
        stream.push(1612.5)      # a float: the next output
        stream.peek(1613.0)      # what a value would get, the stream unchanged
        stream.amend(1612.75)    # the last value replaced, its output given again

    A stream holds nothing but its state, which saves to a 48-byte image (to_bytes(),
    Stream.from_bytes()) that loads on any build; it pickles through that image, and copy.copy
    gives a stream of its own. One stream is not to be pushed from two threads at once.
    """

    __slots__ = ("_library", "_state", "_address", "_at", "_cell", "_at_cell", "_bits", "_push_one", "__weakref__")

    def __init__(self, period: int, *, library: Optional[StreamLibrary] = None) -> None:
        library = _library(library)
        period = _check_period(period)
        state = _State()
        library._init(_ADDRESS(state), period)
        self._attach(library, state)

    def _attach(self, library: StreamLibrary, state: _State) -> None:
        self._library = library
        self._state = state
        self._address = _ADDRESS(state)
        self._at = ctypes.byref(state)
        # One value in and its output out through one float, as push, peek and amend allow.
        cell = ctypes.c_float()
        self._cell = cell
        self._at_cell = ctypes.byref(cell)
        self._bits = ctypes.c_uint32.from_buffer(cell)
        self._push_one = library._push_one

    @classmethod
    def _of(cls, library: StreamLibrary, state: _State) -> "Stream":
        stream = cls.__new__(cls)
        stream._attach(library, state)
        return stream

    def push(self, x: Any) -> Any:
        """Continues the series with x and returns its outputs.

        x: one real number, which gives a float (the binary32 output, as a Python float); a 1-D
            array-like of them (a list, a numpy array of any real dtype), which gives a new float32
            array; or a pandas Series, which gives a Series with the same index and name. Values
            are taken as quorvel.filter takes a series: rounded to the nearest binary32; bool,
            complex, str, object values and the rest refused with its errors, and a finite value
            too large for binary32 a ValueError. A number is checked as the series [x] is. On an
            error nothing is pushed.
        """
        # The common call, one Python float (or a small int) that fits binary32, in as few steps
        # as possible: the wrapper, not the step, is what a caller waits for. The comparison is
        # False for NaN and the infinities, which take the general path.
        kind = type(x)
        if (kind is float and -_ROUNDS_TO_INFINITY < x < _ROUNDS_TO_INFINITY) or (
                kind is int and -_EXACT_IN_BINARY64 <= x <= _EXACT_IN_BINARY64):
            cell = self._cell
            cell.value = x
            self._push_one(self._at, self._at_cell, 1, self._at_cell)
            return cell.value
        pandas = sys.modules.get("pandas")
        if pandas is not None and isinstance(x, pandas.Series):
            return _on_pandas_series(pandas, x, self._push_series)
        if _one_value(x):
            self._bits.value = _value_bits(x)
            self._push_one(self._at, self._at_cell, 1, self._at_cell)
            return self._cell.value
        return self._push_series(x)

    def _push_series(self, series: Any) -> np.ndarray:
        array = _as_array(series)
        if array.ndim != 1:
            raise ValueError(f"push takes a number or a 1-D series, not an array of shape {array.shape}")
        Library._check_length(array.shape[0])
        source = self._library._binary32(array)
        count = source.shape[0]
        result = _EMPTY(count, _F32)
        if count:
            self._library._push(self._address, _floats(source), count, _FLOAT_BUFFER(result))
        return result

    def _set_value(self, x: Any, what: str) -> None:
        kind = type(x)
        if (kind is float and -_ROUNDS_TO_INFINITY < x < _ROUNDS_TO_INFINITY) or (
                kind is int and -_EXACT_IN_BINARY64 <= x <= _EXACT_IN_BINARY64):
            self._cell.value = x
        elif _one_value(x):
            self._bits.value = _value_bits(x)
        else:
            raise TypeError(f"{what} takes one value, a real number, not {type(x).__name__}")

    def peek(self, x: Any) -> float:
        """The output pushing the number x would give, without pushing it: the stream is unchanged
        (the bar still forming)."""
        self._set_value(x, "peek")
        self._library._peek_one(self._at, self._at_cell, self._at_cell)
        return self._cell.value

    def amend(self, x: Any) -> float:
        """Replaces the last value pushed with the number x and returns the output it gets (the last
        bar, corrected): the stream is then as if x had been pushed instead. A ValueError, with the
        stream unchanged, when nothing was pushed yet."""
        self._set_value(x, "amend")
        result = self._library._amend_one(self._at, self._at_cell, self._at_cell)
        if result != _OK:
            raise ValueError(self._library.message(result))
        return self._cell.value

    @property
    def period(self) -> int:
        return int(self._library._period(self._at))

    @property
    def count(self) -> int:
        """The number of values pushed so far."""
        return int(self._library._count(self._at))

    def to_bytes(self) -> bytes:
        """The stream's state image: 48 bytes, little-endian, with a magic, a layout version and a
        checksum, that Stream.from_bytes() loads on any build for the same continuation."""
        image = (ctypes.c_ubyte * IMAGE_SIZE)()
        self._library._save(self._at, image)
        return bytes(image)

    @property
    def state(self) -> bytes:
        """The state image, as to_bytes() gives it."""
        return self.to_bytes()

    @classmethod
    def from_bytes(cls, image: Any, *, library: Optional[StreamLibrary] = None) -> "Stream":
        """The stream a state image saved, from any bytes-like object. A truncated, damaged,
        foreign or newer-version image is a ValueError with the library's reason."""
        library = _library(library)
        if isinstance(image, (str, int)):
            raise TypeError(f"a state image is bytes, not {type(image).__name__}")
        try:
            data = memoryview(image).tobytes()
        except TypeError:
            raise TypeError(f"a state image is bytes, not {type(image).__name__}") from None
        state = _State()
        result = library._load(_ADDRESS(state), data, len(data))
        if result != _OK:
            raise ValueError(f"cannot load a stream from these {len(data)} bytes: {library.message(result)}")
        return cls._of(library, state)

    def __reduce__(self) -> tuple[Any, tuple[bytes]]:
        return _stream_from_image, (self.to_bytes(),)

    def __copy__(self) -> "Stream":
        return Stream._of(self._library, _State.from_buffer_copy(self._state))

    def __deepcopy__(self, memo: dict[int, Any]) -> "Stream":
        return self.__copy__()

    def __repr__(self) -> str:
        image = self.to_bytes()
        period, count = struct.unpack_from("<iq", image, 12)
        if count == 0:
            return f"<quorvel.Stream period {period}, no values yet>"
        values = "1 value" if count == 1 else f"{count} values"
        return f"<quorvel.Stream period {period}, {values}, last output {np.float32(_last_output(image))!s}>"


def _stream_from_image(image: bytes) -> Stream:
    return Stream.from_bytes(image)


def _periods(periods: Any) -> list[int]:
    """A bank's periods, each checked as quorvel.filter checks a period."""
    if isinstance(periods, (str, bytes, Mapping)) or not isinstance(periods, Iterable):
        raise TypeError(f"periods must be a sequence of integers, not {type(periods).__name__}")
    if isinstance(periods, np.ndarray):
        if periods.ndim != 1:
            raise ValueError(f"periods must be 1-D, not of shape {periods.shape}")
        periods = periods.tolist()
    checked = []
    for i, period in enumerate(periods):
        try:
            checked.append(_check_period(period))
        except (TypeError, OverflowError) as error:
            raise type(error)(f"periods[{i}]: {error}") from None
    return checked


class StreamBank:
    """Many streams side by side, each with its own period, one new value per stream per call
    (a price per symbol per tick); every stream gets its own stream's bits, and they run in SIMD
    lanes. All have seen the same number of values.

        bank = quorvel.StreamBank([20] * 5000)
        out = bank.push(prices)  # prices[i] is stream i's next value; a float32 array

    Its memory is a numpy uint8 array the bank owns. It pickles through its streams' images.
    """

    __slots__ = ("_library", "_memory", "_address", "_at", "_streams", "_periods", "_shape", "_push_double",
                 "__weakref__")

    def __init__(self, periods: Any, *, library: Optional[StreamLibrary] = None) -> None:
        library = _library(library)
        checked = _periods(periods)
        memory = self._allocate(library, len(checked))
        array = np.array(checked, np.int32)
        self._check(library, library._bank_init(memory.ctypes.data, memory.size, len(checked), array.ctypes.data))
        self._attach(library, memory, array)

    @staticmethod
    def _allocate(library: StreamLibrary, streams: int) -> np.ndarray:
        size = library._bank_size(streams) if streams <= 2**31 - 1 else 0
        if size == 0:
            raise ValueError(f"{library.message(_STREAMS)} ({streams} streams)")
        # Whole 8-byte words, so that the memory is 8-byte aligned as the library requires.
        return np.zeros(-(-size // 8), np.uint64).view(np.uint8)[:size]

    @staticmethod
    def _check(library: StreamLibrary, result: int) -> None:
        if result != _OK:
            raise ValueError(library.message(result))

    def _attach(self, library: StreamLibrary, memory: np.ndarray, periods: np.ndarray) -> None:
        self._library = library
        self._memory = memory
        self._address = memory.ctypes.data
        self._at = _VOID(self._address)
        self._streams = len(periods)
        self._periods = periods
        self._periods.flags.writeable = False
        self._shape = (self._streams,)
        self._push_double = library._bank_push_double

    @classmethod
    def from_streams(cls, streams: Any, *, library: Optional[StreamLibrary] = None) -> "StreamBank":
        """A bank of these streams, each continuing where it is; they must all have seen the same
        number of values. The streams themselves are left as they are."""
        library = _library(library)
        streams = list(streams)
        for i, stream in enumerate(streams):
            if not isinstance(stream, Stream):
                raise TypeError(f"streams[{i}] is a {type(stream).__name__}, not a quorvel.Stream")
        counts = {stream.count for stream in streams}
        if len(counts) > 1:
            raise ValueError(f"{library.message(_COUNTS_DIFFER)}: counts {sorted(counts)}")
        states = (_State * len(streams))()
        for i, stream in enumerate(streams):
            # A stream of another loaded library moves through its image, the one form that holds
            # across builds.
            same = stream._library is library
            states[i] = stream._state if same else Stream.from_bytes(stream.to_bytes(), library=library)._state
        memory = cls._allocate(library, len(streams))
        cls._check(library, library._bank_from_streams(memory.ctypes.data, memory.size, len(streams),
                                                       _ADDRESS(states)))
        bank = cls.__new__(cls)
        bank._attach(library, memory, np.array([stream.period for stream in streams], np.int32))
        return bank

    def _values(self, values: Any) -> np.ndarray:
        """One value per stream, as a C-contiguous float32 array, by quorvel.filter's rule."""
        array = _as_array(values)
        if array.shape != self._shape:
            raise ValueError(f"values must hold one value for each of the bank's {self._streams} streams, "
                             f"not an array of shape {array.shape}")
        return self._library._binary32(array)

    def _step(self, function: Any, values: Any) -> Any:
        """function (push, peek or amend) on values, its result code checked."""
        # A float32 or float64 array of the bank's shape, in few steps: float64 converted in the
        # result, which the library takes as its input too (push takes float64 in its own quick
        # path). from_buffer refuses a read-only or strided array (TypeError), which then takes
        # the general path.
        if type(values) is _NDARRAY and values.shape == self._shape and self._streams:
            dtype = values.dtype
            result = _EMPTY(self._shape, _F32)
            try:
                if dtype is _F32:
                    code = function(self._at, _FLOAT_BUFFER(values), _FLOAT_BUFFER(result))
                    if code:  # only amend has a result, an error only when nothing was pushed yet
                        raise ValueError(self._library.message(code))
                    return result
                narrow = self._library._narrow
                if dtype is _F64 and narrow is not None:
                    output = _FLOAT_BUFFER(result)
                    bad = narrow(_DOUBLE_BUFFER(values), self._streams, output)
                    if bad >= 0:
                        raise _overflow(values, (bad,))
                    code = function(self._at, output, output)
                    if code:
                        raise ValueError(self._library.message(code))
                    return result
            except TypeError:
                pass
        pandas = sys.modules.get("pandas")
        if pandas is not None and isinstance(values, pandas.Series):
            return _on_pandas_series(pandas, values, lambda array: self._step(function, array))
        source = self._values(values)
        result = _EMPTY(self._streams, _F32)
        if self._streams:
            code = function(self._at, _floats(source), _FLOAT_BUFFER(result))
        else:  # nothing to read or write, but a value (for each of none) all the same
            code = function(self._at, None, None)
        self._check(self._library, code or _OK)
        return result

    def push(self, values: Any) -> Any:
        """Gives each stream its next value, values[i] to stream i, and returns their outputs:
        a float32 array, or for a pandas Series (one value per label) a Series with its index.
        values: a 1-D array-like or numpy array of the bank's length, float64, float32 or any
        real dtype, taken as quorvel.filter takes a series; on an error nothing is pushed."""
        # The common call, one float64 value per stream, in as few steps as possible: one foreign
        # call rounds the values and steps the streams, and what Python does around it is all
        # that is left to cut. A read-only or strided array (from_buffer's TypeError) takes the
        # general path.
        if type(values) is _NDARRAY and values.dtype is _F64 and values.shape == self._shape and self._streams:
            try:
                source = _DOUBLE_BUFFER(values)
            except TypeError:
                pass
            else:
                result = _EMPTY(self._streams, _F32)
                code = self._push_double(self._at, source, _FLOAT_BUFFER(result))
                if code:
                    if code == _RANGE:
                        self._values(values)  # raises the package's own message, with the index
                    raise ValueError(self._library.message(code))
                return result
        return self._step(self._library._bank_push, values)

    def peek(self, values: Any) -> Any:
        """What push(values) would return, the bank unchanged."""
        return self._step(self._library._bank_peek, values)

    def amend(self, values: Any) -> Any:
        """Replaces the last values pushed with values and returns their outputs: the bank is then
        as if they had been pushed instead. A ValueError, with the bank unchanged, when nothing was
        pushed yet."""
        return self._step(self._library._bank_amend, values)

    def __len__(self) -> int:
        return self._streams

    @property
    def count(self) -> int:
        """The number of values each stream has seen."""
        return int(self._library._bank_count(self._address))

    @property
    def periods(self) -> np.ndarray:
        """Each stream's period, as a read-only int32 array."""
        return self._periods

    def stream(self, index: int) -> Stream:
        """Stream index (negative from the end) as a stream of its own, to save or to go on alone;
        the bank is unchanged."""
        index = operator.index(index)
        position = index + self._streams if index < 0 else index
        if not 0 <= position < self._streams:
            raise IndexError(f"stream index {index} is out of range for a bank of {self._streams} streams")
        state = _State()
        self._check(self._library, self._library._bank_get(self._address, position, _ADDRESS(state)))
        return Stream._of(self._library, state)

    def __reduce__(self) -> tuple[Any, tuple[bytes]]:
        return _bank_from_images, (b"".join(self.stream(i).to_bytes() for i in range(self._streams)),)

    def __copy__(self) -> "StreamBank":
        bank = StreamBank.__new__(StreamBank)
        memory = self._allocate(self._library, self._streams)
        memory[:] = self._memory  # the memory holds no address of its own: its bytes move as they are
        bank._attach(self._library, memory, self._periods.copy())
        return bank

    def __deepcopy__(self, memo: dict[int, Any]) -> "StreamBank":
        return self.__copy__()

    def __repr__(self) -> str:
        streams = "1 stream" if self._streams == 1 else f"{self._streams} streams"
        values = "1 value" if self.count == 1 else f"{self.count} values"
        return f"<quorvel.StreamBank of {streams}, {values} each>"


def _bank_from_images(images: bytes) -> StreamBank:
    return StreamBank.from_streams(Stream.from_bytes(images[i:i + IMAGE_SIZE]) for i in range(0, len(images), IMAGE_SIZE))
