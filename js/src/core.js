// Quorvel for JavaScript: the library's two-pole low-pass filter, bit-exact, as the same C++
// compiled to WebAssembly, with the stream library beside it. The module imports nothing; it
// exports the filter, the stream functions, its memory and where the free part of that memory
// begins. This file hands it memory and checks what the C functions do not: the types, the
// period's range and the length. index.js (browsers, bundlers) and node.js load the module and
// bind these functions and classes to it.

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
const PAGE = 65536;
const MAX_BYTES = 4294967296; // wasm32 memory: 65536 pages

// `name` says which period is wrong where there are several (a bank's periods[i]).
function checkPeriod(period, name = "period") {
  if (typeof period === "bigint") {
    if (period < BigInt(INT32_MIN) || period > BigInt(INT32_MAX)) {
      throw new RangeError(`quorvel: ${name} ${period} is outside the int32 range`);
    }
    return Number(period);
  }
  if (typeof period !== "number" || !Number.isInteger(period)) {
    const shown = typeof period === "number" ? String(period) : typeof period;
    throw new TypeError(`quorvel: ${name} must be an integer, not ${shown}`);
  }
  if (period < INT32_MIN || period > INT32_MAX) {
    throw new RangeError(`quorvel: ${name} ${period} is outside the int32 range`);
  }
  return period;
}

function checkLength(length, limit) {
  if (length > limit) {
    throw new RangeError(`quorvel: a series of ${length} elements is longer than the ${limit} this form takes`);
  }
}

// A finite number that rounds to an infinity in binary32 would change the data silently, so it is
// refused (as the Python package refuses it); NaN and the infinities pass. `what` names the
// element: series[i], or a stream's one value.
function overflow(original, what) {
  return new RangeError(
    `quorvel: ${what} = ${original} is finite but does not fit binary32 ` +
      "(largest magnitude 3.4028234663852886e+38)",
  );
}

function notNumber(value, what) {
  return new TypeError(`quorvel: ${what} is ${value === null ? "null" : typeof value}, not a number`);
}

// One element, v, stored at view[i] as binary32 under the rules above: an array's element (named
// series[i]) and a stream's one value (named by `what`) are held to the same ones.
function put32(view, i, v, what = undefined) {
  if (typeof v !== "number") throw notNumber(v, what ?? `series[${i}]`);
  view[i] = v;
  if (!Number.isFinite(view[i]) && Number.isFinite(v)) throw overflow(v, what ?? `series[${i}]`);
}

// A view over a transferred buffer, or over a WebAssembly memory that has grown since, reads as
// empty: it would pass for a series of no elements. Only an empty view is asked, so a live one
// costs nothing.
function isDetached(view) {
  if (view.length !== 0) return false;
  const buffer = view.buffer;
  if (typeof buffer.detached === "boolean") return buffer.detached;
  if (buffer.byteLength !== 0) return false;
  try {
    new Uint8Array(buffer); // eslint-disable-line no-new
    return false;
  } catch {
    return true; // the runtimes without ArrayBuffer.prototype.detached refuse a detached buffer here
  }
}

function detached(what, view) {
  return new TypeError(
    `quorvel: ${what} is a ${view.constructor.name} whose buffer has been detached (transferred, or a ` +
      "WebAssembly memory that has grown since the view was made); take a new view of the data",
  );
}

// An output array, where one may be given: a Float32Array of n elements (`what` says what n is).
function checkOutput(output, n, what = "the series' length") {
  if (output instanceof Float32Array && output.length !== n && isDetached(output)) {
    throw detached("output", output);
  }
  if (output !== undefined && !(output instanceof Float32Array && output.length === n)) {
    throw new TypeError(`quorvel: output must be a Float32Array of ${what}, ${n}`);
  }
}

// The series as a Float32Array: itself when it is one (its bits go in unchanged, signalling NaNs
// too), else a converted copy. Values are rounded to binary32 to nearest, ties to even, as a
// float32 host would hold them.
function asFloat32(series, limit) {
  if (series instanceof Float32Array) {
    checkLength(series.length, limit);
    if (isDetached(series)) throw detached("series", series);
    return series;
  }
  if (ArrayBuffer.isView(series)) {
    if (isDetached(series)) throw detached("series", series);
    if (series instanceof DataView) {
      throw new TypeError("quorvel: series must be an array of numbers or a typed array, not a DataView");
    }
    if (series instanceof BigInt64Array || series instanceof BigUint64Array) {
      throw new TypeError(
        `quorvel: a ${series.constructor.name} holds BigInts, which do not convert to binary32 ` +
          "in one rounding; convert it to numbers first",
      );
    }
    checkLength(series.length, limit);
    const converted = new Float32Array(series);
    // Only binary64 elements can exceed binary32's range; integers of up to 32 bits fit.
    if (series instanceof Float64Array) {
      for (let i = 0; i < converted.length; ++i) {
        if (!Number.isFinite(converted[i]) && Number.isFinite(series[i])) throw overflow(series[i], `series[${i}]`);
      }
    }
    return converted;
  }
  if (series === null || typeof series !== "object" || typeof series.length !== "number") {
    const kind = series === null ? "null" : typeof series;
    throw new TypeError(`quorvel: series must be an array-like of numbers, not ${kind}`);
  }
  const length = series.length;
  if (!Number.isInteger(length) || length < 0) {
    throw new TypeError(`quorvel: series has no valid length (${length})`);
  }
  checkLength(length, limit);
  const out = new Float32Array(length);
  for (let i = 0; i < length; ++i) put32(out, i, series[i]);
  return out;
}

/** The package's functions over one instance of the module. */
export function bind(instance) {
  const { memory, Quorvel: run } = instance.exports;
  const lib = instance.exports; // the stream functions, by their C names
  // The stack and the constant tables lie below __heap_base; the arrays go above it, 16-aligned.
  const base = Math.ceil(instance.exports.__heap_base.value / 16) * 16;

  // The largest series each form can take: both arrays (or the one, in place) must fit wasm32's
  // 4 GiB above base, and the count must fit int32.
  const MAX_LENGTH = Math.min(INT32_MAX, Math.floor((MAX_BYTES - base) / 8 / 4) * 4);
  const MAX_LENGTH_IN_PLACE = Math.min(INT32_MAX, Math.floor((MAX_BYTES - base) / 4));

  // A view of the module's memory, made again only after this file grows it (the module itself has
  // no allocator and never does): making a view costs more than filtering a short series.
  let heap = new Float32Array(memory.buffer);
  let heapBytes = new Uint8Array(memory.buffer);
  let heapInts = new Int32Array(memory.buffer);

  // The memory above base: blocks for workspaces and the calls' scratch, 16-aligned, first fit in
  // the free blocks below top, else at top. Freed blocks merge with their neighbours, and one that
  // reaches top lowers it. The memory is kept and never shrinks: a WebAssembly memory cannot.
  const free = []; // [start, end) pairs in address order, none touching another or top
  let top = base;

  // A block's size: 16-aligned, and never empty, so that every block has an address of its own.
  const blockSize = (bytes) => Math.max(16, Math.ceil(bytes / 16) * 16);

  function allocate(bytes, length, what = undefined) {
    const size = blockSize(bytes);
    const at = free.findIndex(([start, end]) => end - start >= size);
    if (at >= 0) {
      const start = free[at][0];
      if ((free[at][0] += size) === free[at][1]) free.splice(at, 1);
      return start;
    }
    const start = top;
    if (start + size > heap.byteLength) {
      grow(start + size, memory.buffer.byteLength, what ?? `a series of ${length} elements`);
      heap = new Float32Array(memory.buffer);
      heapBytes = new Uint8Array(memory.buffer);
      heapInts = new Int32Array(memory.buffer);
      if (cell >= 0) pushNumber = pushOver(heap, cell);
    }
    top += size;
    return start;
  }

  function release(start, bytes) {
    let end = start + blockSize(bytes);
    let at = free.findIndex(([s]) => s > start);
    if (at < 0) at = free.length;
    if (at < free.length && free[at][0] === end) end = free.splice(at, 1)[0][1];
    if (at > 0 && free[at - 1][1] === start) start = free.splice(--at, 1)[0][0];
    if (end === top) top = start;
    else free.splice(at, 0, [start, end]);
  }

  function grow(needed, have, what) {
    try {
      memory.grow(Math.ceil((needed - have) / PAGE));
    } catch (cause) {
      throw new RangeError(
        `quorvel: ${what} needs ${Math.ceil(needed / 2 ** 20)} MiB of ` +
          `WebAssembly memory, which this runtime could not provide`,
        { cause },
      );
    }
  }

  // The calls' own arrays, copied in and out: one block, kept and replaced by a larger one as needed.
  let scratch = -1;
  let scratchBytes = 0;
  function reserve(bytes, length, what = undefined) {
    if (bytes > scratchBytes) {
      if (scratch >= 0) release(scratch, scratchBytes);
      scratch = -1; // until the larger block is had: allocate() may throw
      scratchBytes = 0;
      scratch = allocate(bytes, length, what);
      scratchBytes = bytes;
    }
    return scratch;
  }

  // A series copied into the scratch, for a call that writes n elements after it: the input's
  // address, the output's at input + padded(n). Never an empty block: a call on no elements still
  // gets addresses of its own.
  const padded = (n) => Math.ceil((n * 4) / 16) * 16;
  function stage(source) {
    const n = source.length;
    const from = reserve(Math.max(16, 2 * padded(n)), n);
    heap.set(source, from / 4);
    return from;
  }
  // The n elements a call wrote at `to`, in a new array or in output. Between Float32Arrays,
  // slice(), set() and the constructor copy bytes: the bits as the module wrote them. A long new
  // array is made by the constructor from a view, which V8 allocates without zeroing it
  // (it is filled at once), where slice() zeroes it first; below a few thousand elements the
  // view costs more than the zeroing saves.
  const UNZEROED = 1024;
  function unstage(to, n, output) {
    const from = to / 4;
    if (output === undefined) {
      return n < UNZEROED ? heap.slice(from, from + n) : new Float32Array(heap.subarray(from, from + n));
    }
    output.set(heap.subarray(from, from + n));
    return output;
  }

  /**
   * Filters a series and returns the result as a new Float32Array of the same length, or in
   * `output` when one is given (a Float32Array of that length; it may be the series itself, and
   * the result is still this one). Elements 0 and 1 are copied bit for bit; every later one is the
   * filter at that period, the same bits as the native library on every platform.
   */
  function filter(series, period, output = undefined) {
    const p = checkPeriod(period);
    const source = asFloat32(series, MAX_LENGTH);
    const n = source.length;
    checkOutput(output, n);
    if (n === 0) return output ?? new Float32Array(0);
    const from = stage(source);
    run(from, p, n, from + padded(n));
    return unstage(from + padded(n), n, output);
  }

  /**
   * Filters a Float32Array in place and returns it. From element 3 on, input[i-1] is then the
   * already filtered value, so the results differ from those of filter(), exactly as the native
   * library's in-place call does.
   */
  function filterInPlace(series, period) {
    const p = checkPeriod(period);
    if (!(series instanceof Float32Array)) {
      throw new TypeError("quorvel: filterInPlace needs a Float32Array; filter() takes other arrays");
    }
    if (isDetached(series)) throw detached("series", series);
    const n = series.length;
    checkLength(n, MAX_LENGTH_IN_PLACE);
    if (n === 0) return series;
    const at = reserve(n * 4, n);
    heap.set(series, at / 4);
    run(at, p, n, at);
    series.set(heap.subarray(at / 4, at / 4 + n));
    return series;
  }

  /**
   * Two arrays of `length` elements in the module's memory, `input` and `output`, and filter(),
   * which filters the one into the other with no copies. The arrays are views: a later call that
   * grows the module's memory (a longer series, another workspace) detaches views taken before it,
   * so take them again from the workspace after other calls. free() gives the memory back.
   */
  function workspace(length) {
    if (typeof length !== "number" || !Number.isInteger(length) || length < 0) {
      throw new TypeError(`quorvel: a workspace's length must be a non-negative integer, not ${length}`);
    }
    checkLength(length, MAX_LENGTH);
    const bytes = Math.ceil((length * 4) / 16) * 16;
    let at = allocate(2 * bytes, length);
    let views = null; // [input, output], remade once growing the memory has detached them
    const current = () => {
      if (at < 0) throw new Error("quorvel: this workspace has been freed");
      if (views === null || views[0].buffer !== heap.buffer) {
        views = [new Float32Array(heap.buffer, at, length), new Float32Array(heap.buffer, at + bytes, length)];
      }
      return views;
    };
    return {
      length,
      get input() {
        return current()[0];
      },
      get output() {
        return current()[1];
      },
      filter(period) {
        const p = checkPeriod(period);
        const [, output] = current();
        run(at, p, length, at + bytes);
        return output;
      },
      free() {
        if (at >= 0) release(at, 2 * bytes);
        at = -1;
        views = null;
      },
    };
  }

  // ---- Live series: the stream library ----------------------------------------------------
  //
  // A stream's 64-byte state and a bank's memory are blocks of the module's memory, from the same
  // allocator as workspaces. They are freed by free(), as a workspace is; one that is dropped
  // without free() is freed once the garbage collector has reclaimed its object, through a
  // FinalizationRegistry, so a forgotten stream costs memory only for a while. The registry's
  // timing is the engine's, so long-running code that makes many streams should free them.

  const STATE_BYTES = 64; // sizeof(quorvel_stream)
  const IMAGE_BYTES = 48; // QUORVEL_STREAM_IMAGE_SIZE
  const EMPTY = 2; // QUORVEL_STREAM_EMPTY
  const INDEX = 12; // QUORVEL_STREAM_INDEX

  // One value in and out, or a saved image: one block, taken with the first stream and kept, so
  // that pushing a number allocates nothing and makes no view.
  let cell = -1;
  let cellIn = 0; // heap indices of the value in and out
  let cellOut = 0;
  let pushNumber = null;
  function ensureCell() {
    if (cell < 0) {
      cell = allocate(STATE_BYTES, 0, "a stream");
      cellIn = cell / 4;
      cellOut = cellIn + 1;
      pushNumber = pushOver(heap, cell);
    }
  }

  // Stream.push(number), as a closure over the view and the cell, made again when allocate()
  // grows the memory. The optimizer folds a closure's constants into the caller, so the view's
  // checks go; through `heap`, which can change, it loads and checks the view on every call, and
  // that was about a third of the package's cost over the module's. The module never grows its
  // memory itself, so the view stays live across the call.
  function pushOver(view, at) {
    const push = lib.quorvel_stream_push;
    const valueIn = at / 4;
    const valueOut = valueIn + 1;
    const out = at + 4;
    return (state, value) => {
      put32(view, valueIn, value, "value");
      push(state, at, 1, out);
      return view[valueOut];
    };
  }

  const decoder = new TextDecoder();
  const messages = new Map();
  function message(result) {
    if (!messages.has(result)) {
      const at = lib.quorvel_stream_message(result) >>> 0;
      messages.set(result, decoder.decode(heapBytes.subarray(at, heapBytes.indexOf(0, at))));
    }
    return messages.get(result);
  }

  const registry =
    typeof FinalizationRegistry === "function" ? new FinalizationRegistry(([at, size]) => release(at, size)) : null;
  // A block for an object that frees it, or lets the registry do so.
  function own(object, at, size) {
    registry?.register(object, [at, size], object);
    return at;
  }
  function disown(object, at, size) {
    registry?.unregister(object);
    release(at, size);
  }

  const adopt = Symbol("adopt"); // the classes' own constructions, from a state already made
  const freed = (what) => new Error(`quorvel: this ${what} has been freed`);
  let stateOf; // a Stream's address, for StreamBank

  /**
   * A live series: the filter continued value by value or block by block, with the bits of one
   * filter() call over the whole series.
   */
  class Stream {
    #at = -1;

    /** A new stream at a period (an int32, as filter() takes it). */
    constructor(period, token = undefined, at = -1) {
      ensureCell();
      if (token === adopt) {
        this.#at = own(this, at, STATE_BYTES);
        return;
      }
      const p = checkPeriod(period);
      this.#at = own(this, allocate(STATE_BYTES, 0, "a stream"), STATE_BYTES);
      lib.quorvel_stream_init(this.#at, p);
    }

    static {
      stateOf = (stream) => {
        if (!(stream instanceof Object) || !(#at in stream)) {
          throw new TypeError(`quorvel: a bank is made of Stream objects, not ${stream === null ? "null" : typeof stream}`);
        }
        if (stream.#at < 0) throw freed("stream");
        return stream.#at;
      };
    }

    #live() {
      if (this.#at < 0) throw freed("stream");
      return this.#at;
    }

    /**
     * Continues the series. A number gives a number, that value's output (a binary32 value); an
     * array-like of numbers or a typed array gives a Float32Array, or fills `output` (a
     * Float32Array of its length) and returns it.
     */
    push(values, output = undefined) {
      const at = this.#live();
      if (typeof values === "number") return pushNumber(at, values);
      const source = asFloat32(values, MAX_LENGTH);
      const n = source.length;
      checkOutput(output, n);
      if (n === 0) return output ?? new Float32Array(0);
      const from = stage(source);
      lib.quorvel_stream_push(at, from, n, from + padded(n));
      return unstage(from + padded(n), n, output);
    }

    /** What push(value) would return, without pushing it: the stream is unchanged. */
    peek(value) {
      const at = this.#live();
      put32(heap, cellIn, value, "value");
      lib.quorvel_stream_peek(at, cell, cell + 4);
      return heap[cellOut];
    }

    /** Replaces the last value pushed and returns what pushing this one instead would have. */
    amend(value) {
      const at = this.#live();
      put32(heap, cellIn, value, "value");
      const result = lib.quorvel_stream_amend(at, cell, cell + 4);
      if (result !== 0) throw new Error(`quorvel: ${message(result)}`);
      return heap[cellOut];
    }

    get period() {
      return lib.quorvel_stream_period(this.#live());
    }

    /** The number of values pushed so far (exact up to 2^53). */
    get count() {
      return Number(lib.quorvel_stream_count(this.#live()));
    }

    /** The stream's state image: 48 bytes that Stream.load() and the native library load. */
    save() {
      lib.quorvel_stream_save(this.#live(), cell);
      return heapBytes.slice(cell, cell + IMAGE_BYTES);
    }

    /** A stream from a saved image; a damaged, truncated, extended or foreign image is refused. */
    static load(image) {
      if (!(image instanceof Uint8Array)) {
        const kind = image === null ? "null" : ArrayBuffer.isView(image) ? image.constructor.name : typeof image;
        throw new TypeError(`quorvel: a state image must be a Uint8Array, not ${kind}`);
      }
      if (isDetached(image)) throw detached("image", image);
      ensureCell();
      const at = allocate(STATE_BYTES, 0, "a stream");
      let from;
      try {
        from = reserve(Math.max(16, image.length), image.length, `an image of ${image.length} bytes`);
      } catch (e) {
        release(at, STATE_BYTES);
        throw e;
      }
      heapBytes.set(image, from);
      const result = lib.quorvel_stream_load(at, from, image.length);
      if (result !== 0) {
        release(at, STATE_BYTES);
        throw new Error(`quorvel: ${message(result)}`);
      }
      return new Stream(undefined, adopt, at);
    }

    /** Gives the state's memory back; the stream cannot be used afterwards. Twice does nothing. */
    free() {
      if (this.#at >= 0) disown(this, this.#at, STATE_BYTES);
      this.#at = -1;
    }
  }

  // One value per stream in and out of a bank: the values staged, the outputs after them.
  function bankCall(fn, at, streams, values, output) {
    const source = asFloat32(values, MAX_LENGTH);
    if (source.length !== streams) {
      throw new TypeError(`quorvel: a bank of ${streams} streams takes one value per stream, not ${source.length}`);
    }
    checkOutput(output, streams, "one element per stream");
    const from = stage(source);
    const result = fn(at, from, from + padded(streams));
    if (result !== undefined && result !== 0) throw new Error(`quorvel: ${message(result)}`);
    return unstage(from + padded(streams), streams, output);
  }

  // A bank's memory for n streams, its size in bytes.
  function bankBytes(n) {
    const size = n <= INT32_MAX ? lib.quorvel_stream_bank_size(n) >>> 0 : 0;
    if (size === 0) throw new RangeError(`quorvel: a bank of ${n} streams does not fit the module's memory`);
    return size;
  }

  /**
   * Many streams, each with its own period, that all take one new value per call: push(values)
   * with values[i] for stream i. The streams run side by side, each with its own bits.
   */
  class StreamBank {
    #at = -1;
    #size = 0;
    #streams = 0;

    /** A bank of new streams, stream i at periods[i]. */
    constructor(periods, token = undefined, at = -1, size = 0, streams = 0) {
      if (token === adopt) {
        this.#at = own(this, at, size);
        this.#size = size;
        this.#streams = streams;
        return;
      }
      if (periods === null || typeof periods !== "object" || !Number.isInteger(periods.length) || periods.length < 0) {
        throw new TypeError(`quorvel: periods must be an array-like of integers, not ${periods === null ? "null" : typeof periods}`);
      }
      const n = periods.length;
      const bytes = bankBytes(n);
      const checked = Array.from({ length: n }, (_, i) => checkPeriod(periods[i], `periods[${i}]`));
      const memory = allocate(bytes, n, `a bank of ${n} streams`);
      let from;
      try {
        from = reserve(Math.max(16, 4 * n), n, `a bank of ${n} streams`);
      } catch (e) {
        release(memory, bytes);
        throw e;
      }
      heapInts.set(checked, from / 4);
      const result = lib.quorvel_stream_bank_init(memory, bytes, n, from);
      if (result !== 0) {
        release(memory, bytes);
        throw new Error(`quorvel: ${message(result)}`);
      }
      this.#at = own(this, memory, bytes);
      this.#size = bytes;
      this.#streams = n;
    }

    /** A bank of these streams' states (copies: the streams go on unchanged, on their own). */
    static fromStreams(streams) {
      if (streams === null || typeof streams !== "object" || typeof streams[Symbol.iterator] !== "function") {
        throw new TypeError(`quorvel: fromStreams takes an iterable of Stream objects, not ${streams === null ? "null" : typeof streams}`);
      }
      const states = Array.from(streams, stateOf);
      const n = states.length;
      const size = bankBytes(n);
      const memory = allocate(size, n, `a bank of ${n} streams`);
      let from;
      try {
        from = reserve(Math.max(16, STATE_BYTES * n), n, `a bank of ${n} streams`);
      } catch (e) {
        release(memory, size);
        throw e;
      }
      states.forEach((at, i) => heapBytes.copyWithin(from + STATE_BYTES * i, at, at + STATE_BYTES));
      const result = lib.quorvel_stream_bank_from_streams(memory, size, n, from);
      if (result !== 0) {
        release(memory, size);
        throw new Error(`quorvel: ${message(result)}`);
      }
      return new StreamBank(undefined, adopt, memory, size, n);
    }

    #live() {
      if (this.#at < 0) throw freed("bank");
      return this.#at;
    }

    /** The number of streams. */
    get length() {
      this.#live();
      return this.#streams;
    }

    /** The number of values each stream has seen. */
    get count() {
      return Number(lib.quorvel_stream_bank_count(this.#live()));
    }

    /** Pushes values[i] to stream i and returns their outputs (a Float32Array, or `output`). */
    push(values, output = undefined) {
      return bankCall(lib.quorvel_stream_bank_push, this.#live(), this.#streams, values, output);
    }

    /** What push(values) would return; the bank is unchanged. */
    peek(values, output = undefined) {
      return bankCall(lib.quorvel_stream_bank_peek, this.#live(), this.#streams, values, output);
    }

    /** Replaces every stream's last value; refused if nothing was pushed. */
    amend(values, output = undefined) {
      return bankCall(lib.quorvel_stream_bank_amend, this.#live(), this.#streams, values, output);
    }

    /** Stream i as a Stream of its own: a copy, to save or to go on alone. */
    stream(index) {
      const at = this.#live();
      if (typeof index !== "number" || !Number.isInteger(index)) {
        const shown = typeof index === "number" ? String(index) : typeof index;
        throw new TypeError(`quorvel: a stream index must be an integer, not ${shown}`);
      }
      ensureCell();
      const state = allocate(STATE_BYTES, 0, "a stream");
      const result = index >= INT32_MIN && index <= INT32_MAX ? lib.quorvel_stream_bank_get(at, index, state) : INDEX;
      if (result !== 0) {
        release(state, STATE_BYTES);
        throw new RangeError(`quorvel: ${message(result)}: ${index}, with ${this.#streams} streams`);
      }
      return new Stream(undefined, adopt, state);
    }

    /** Gives the bank's memory back; it cannot be used afterwards. Twice does nothing. */
    free() {
      if (this.#at >= 0) disown(this, this.#at, this.#size);
      this.#at = -1;
    }
  }

  return { filter, filterInPlace, workspace, Stream, StreamBank, MAX_LENGTH, MAX_LENGTH_IN_PLACE };
}
