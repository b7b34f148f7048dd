// Quorvel for JavaScript: the library's two-pole low-pass filter, bit-exact, as the same C++
// compiled to WebAssembly. The module imports nothing; it exports the filter, its memory and where
// the free part of that memory begins. This file hands it memory and checks what the filter does
// not: the types, the period's range and the length. index.js (browsers, bundlers) and node.js
// load the module and bind these functions to it.

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
const PAGE = 65536;
const MAX_BYTES = 4294967296; // wasm32 memory: 65536 pages

function checkPeriod(period) {
  if (typeof period === "bigint") {
    if (period < BigInt(INT32_MIN) || period > BigInt(INT32_MAX)) {
      throw new RangeError(`quorvel: period ${period} is outside the int32 range`);
    }
    return Number(period);
  }
  if (typeof period !== "number" || !Number.isInteger(period)) {
    const shown = typeof period === "number" ? String(period) : typeof period;
    throw new TypeError(`quorvel: period must be an integer, not ${shown}`);
  }
  if (period < INT32_MIN || period > INT32_MAX) {
    throw new RangeError(`quorvel: period ${period} is outside the int32 range`);
  }
  return period;
}

function checkLength(length, limit) {
  if (length > limit) {
    throw new RangeError(`quorvel: a series of ${length} elements is longer than the ${limit} this form takes`);
  }
}

// A finite number that rounds to an infinity in binary32 would change the data silently, so it is
// refused (as the Python package refuses it); NaN and the infinities pass.
function overflow(original, i) {
  return new RangeError(
    `quorvel: series[${i}] = ${original} is finite but does not fit binary32 ` +
      "(largest magnitude 3.4028234663852886e+38)",
  );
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
        if (!Number.isFinite(converted[i]) && Number.isFinite(series[i])) throw overflow(series[i], i);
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
  for (let i = 0; i < length; ++i) {
    const v = series[i];
    if (typeof v !== "number") {
      throw new TypeError(`quorvel: series[${i}] is ${v === null ? "null" : typeof v}, not a number`);
    }
    out[i] = v;
    if (!Number.isFinite(out[i]) && Number.isFinite(v)) throw overflow(v, i);
  }
  return out;
}

/** The package's functions over one instance of the module. */
export function bind(instance) {
  const { memory, Quorvel: run } = instance.exports;
  // The stack and the constant tables lie below __heap_base; the arrays go above it, 16-aligned.
  const base = Math.ceil(instance.exports.__heap_base.value / 16) * 16;

  // The largest series each form can take: both arrays (or the one, in place) must fit wasm32's
  // 4 GiB above base, and the count must fit int32.
  const MAX_LENGTH = Math.min(INT32_MAX, Math.floor((MAX_BYTES - base) / 8 / 4) * 4);
  const MAX_LENGTH_IN_PLACE = Math.min(INT32_MAX, Math.floor((MAX_BYTES - base) / 4));

  // A view of the module's memory, made again only after this file grows it (the module itself has
  // no allocator and never does): making a view costs more than filtering a short series.
  let heap = new Float32Array(memory.buffer);

  // The memory above base: blocks for workspaces and the calls' scratch, 16-aligned, first fit in
  // the free blocks below top, else at top. Freed blocks merge with their neighbours, and one that
  // reaches top lowers it. The memory is kept and never shrinks: a WebAssembly memory cannot.
  const free = []; // [start, end) pairs in address order, none touching another or top
  let top = base;

  // A block's size: 16-aligned, and never empty, so that every block has an address of its own.
  const blockSize = (bytes) => Math.max(16, Math.ceil(bytes / 16) * 16);

  function allocate(bytes, length) {
    const size = blockSize(bytes);
    const at = free.findIndex(([start, end]) => end - start >= size);
    if (at >= 0) {
      const start = free[at][0];
      if ((free[at][0] += size) === free[at][1]) free.splice(at, 1);
      return start;
    }
    const start = top;
    if (start + size > heap.byteLength) {
      grow(start + size, memory.buffer.byteLength, length);
      heap = new Float32Array(memory.buffer);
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

  function grow(needed, have, length) {
    try {
      memory.grow(Math.ceil((needed - have) / PAGE));
    } catch (cause) {
      throw new RangeError(
        `quorvel: a series of ${length} elements needs ${Math.ceil(needed / 2 ** 20)} MiB of ` +
          `WebAssembly memory, which this runtime could not provide`,
        { cause },
      );
    }
  }

  // The calls' own arrays, copied in and out: one block, kept and replaced by a larger one as needed.
  let scratch = -1;
  let scratchBytes = 0;
  function reserve(bytes, length) {
    if (bytes > scratchBytes) {
      if (scratch >= 0) release(scratch, scratchBytes);
      scratch = -1; // until the larger block is had: allocate() may throw
      scratchBytes = 0;
      scratch = allocate(bytes, length);
      scratchBytes = bytes;
    }
    return scratch;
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
    if (output instanceof Float32Array && output.length !== n && isDetached(output)) {
      throw detached("output", output);
    }
    if (output !== undefined && !(output instanceof Float32Array && output.length === n)) {
      throw new TypeError(`quorvel: output must be a Float32Array of the series' length, ${n}`);
    }
    if (n === 0) return output ?? new Float32Array(0);
    const bytes = Math.ceil((n * 4) / 16) * 16;
    const from = reserve(2 * bytes, n);
    const to = from + bytes;
    heap.set(source, from / 4);
    run(from, p, n, to);
    // slice() and set() between Float32Arrays copy bytes: the bits as the module wrote them.
    if (output === undefined) return heap.slice(to / 4, to / 4 + n);
    output.set(heap.subarray(to / 4, to / 4 + n));
    return output;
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

  return { filter, filterInPlace, workspace, MAX_LENGTH, MAX_LENGTH_IN_PLACE };
}
