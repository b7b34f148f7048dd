// What the package checks and converts before the filter runs, and how it uses the module's
// memory: bad input is a TypeError or RangeError that says what is wrong, other typed arrays are
// converted as a float32 host would hold them, and memory is reused and grows without leaking.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  assertSameBits,
  bitsOf,
  find,
  floatsOf,
  goldenCases,
  inputCases,
  knownPeriodCases,
  knownValueCases,
  quorvel,
} from "./support.mjs";

const { filter, filterInPlace, workspace, MAX_LENGTH, MAX_LENGTH_IN_PLACE } = quorvel;
const g = find(goldenCases(), "dax", 20);
const dax = floatsOf(g.input.subarray(0, g.count));

test("bad periods", () => {
  const table = [
    [2.5, TypeError, /period must be an integer, not 2.5/],
    [Number.NaN, TypeError, /not NaN/],
    [Infinity, TypeError, /not Infinity/],
    ["20", TypeError, /not string/],
    [undefined, TypeError, /not undefined/],
    [null, TypeError, /not object/],
    [true, TypeError, /not boolean/],
    [2147483648, RangeError, /period 2147483648 is outside the int32 range/],
    [-2147483649, RangeError, /outside the int32 range/],
    [2n ** 31n, RangeError, /outside the int32 range/],
  ];
  for (const [period, type, message] of table) {
    assert.throws(() => filter(dax, period), { name: type.name, message }, `period ${String(period)}`);
    assert.throws(() => filterInPlace(dax.slice(), period), { name: type.name, message });
  }
  // The int32 ends and BigInts inside them are periods like any other.
  assertSameBits(filter(dax, 20n), g.expected, "period 20n");
  for (const period of [-2147483648, 2147483647, -2147483648n]) {
    assert.equal(filter(dax, period).length, dax.length);
  }
});

test("bad series", () => {
  const table = [
    [undefined, TypeError, /series must be an array-like of numbers, not undefined/],
    [null, TypeError, /not null/],
    [42, TypeError, /not number/],
    ["1,2,3", TypeError, /not string/],
    [{}, TypeError, /not object/],
    [new Set([1, 2, 3]), TypeError, /not object/],
    [{ length: -1 }, TypeError, /no valid length \(-1\)/],
    [{ length: 2.5 }, TypeError, /no valid length/],
    [[1, 2, "3"], TypeError, /series\[2\] is string, not a number/],
    [[1, null], TypeError, /series\[1\] is null/],
    [[1, , 3], TypeError, /series\[1\] is undefined/], // eslint-disable-line no-sparse-arrays
    [[1n, 2n], TypeError, /series\[0\] is bigint/],
    [new BigInt64Array(3), TypeError, /BigInt64Array holds BigInts/],
    [new DataView(new ArrayBuffer(8)), TypeError, /not a DataView/],
    [[1, 3.5e38], RangeError, /series\[1\] = 3\.5e\+38 is finite but does not fit binary32/],
    [Float64Array.of(0, 0, -(2 ** 128 - 2 ** 103)), RangeError, /series\[2\] = -3\.4028235677973366e\+38 is finite/],
    [{ length: MAX_LENGTH + 1 }, RangeError, new RegExp(`${MAX_LENGTH + 1} elements is longer than the ${MAX_LENGTH}`)],
  ];
  for (const [series, type, message] of table) {
    assert.throws(() => filter(series, 20), { name: type.name, message });
  }
  for (const series of [[1, 2, 3], new Float64Array(3), {length: 3}]) {
    assert.throws(() => filterInPlace(series, 20), { name: "TypeError", message: /needs a Float32Array/ });
  }
  assert.ok(MAX_LENGTH > 500_000_000 && MAX_LENGTH_IN_PLACE > 1_000_000_000);
  assert.ok(MAX_LENGTH_IN_PLACE <= 2147483647);
});

test("other typed arrays and array-likes are rounded to binary32 first", () => {
  const wide = Float64Array.from(dax, (x) => x + 2 ** -30); // rounds back to the dax values
  assertSameBits(filter(wide, 20), g.expected, "Float64Array");
  assertSameBits(filter({ length: dax.length, ...Array.from(dax) }, 20), g.expected, "array-like");
  assertSameBits(filter(Int32Array.of(1, 2, 3, 4), 20), bitsOf(filter(Float32Array.of(1, 2, 3, 4), 20)), "Int32Array");
  // A subarray is its own elements only, whatever its offset in the buffer.
  const padded = new Float32Array(dax.length + 8);
  padded.set(dax, 5);
  assertSameBits(filter(padded.subarray(5, 5 + dax.length), 20), g.expected, "subarray");
  // The largest values that round to a finite binary32 pass, and so do NaN and the infinities.
  const edge = 2 ** 128 - 2 ** 103 - 2 ** 75; // just below the point that rounds up to infinity
  for (const series of [[edge, -edge, 1, 2], Float64Array.of(edge, -edge, 1, 2)]) {
    assert.deepEqual(Array.from(filter(series, 20).subarray(0, 2)), [3.4028234663852886e38, -3.4028234663852886e38]);
  }
  const special = filter([Infinity, -Infinity, NaN, 1], 20);
  assert.deepEqual(Array.from(special.subarray(0, 2)), [Infinity, -Infinity]);
  // The empty series.
  assert.equal(filter([], 20).length, 0);
  assert.equal(filterInPlace(new Float32Array(0), 20).length, 0);
});

test("an output array: filled and returned, the same bits, even when it is the series", () => {
  const output = new Float32Array(dax.length).fill(7);
  assert.equal(filter(dax, 20, output), output);
  assertSameBits(output, g.expected, "into output");
  const series = dax.slice();
  assertSameBits(filter(series, 20, series), g.expected, "into the series itself");
  assertSameBits(filter(Array.from(dax), 20, new Float32Array(dax.length)), g.expected, "from an Array");
  for (const bad of [null, [], new Float64Array(dax.length), new Float32Array(dax.length - 1)]) {
    assert.throws(() => filter(dax, 20, bad), { name: "TypeError", message: /output must be a Float32Array of the series' length, 200/ });
  }
});

test("a detached buffer is refused as such, never read as an empty series", () => {
  const gone = (view) => {
    structuredClone(view.buffer, { transfer: [view.buffer] });
    return view;
  };
  const says = { name: "TypeError", message: /series is a Float32Array whose buffer has been detached/ };
  assert.throws(() => filter(gone(dax.slice()), 20), says);
  assert.throws(() => filterInPlace(gone(dax.slice()), 20), says);
  assert.throws(() => filter(gone(new Float64Array(4)), 20), { name: "TypeError", message: /Float64Array whose buffer/ });
  assert.throws(() => filter(dax, 20, gone(new Float32Array(dax.length))), {
    name: "TypeError",
    message: /output is a Float32Array whose buffer has been detached/,
  });
  // An empty view of a live buffer is an empty series still.
  assert.equal(filter(new Float32Array(new ArrayBuffer(0)), 20).length, 0);
  assert.equal(filter(new Float32Array(8).subarray(4, 4), 20, new Float32Array(0)).length, 0);
});

test("the result is new; the series is untouched; filterInPlace returns its argument", () => {
  const input = dax.slice();
  const out = filter(input, 20);
  assert.notEqual(out.buffer, input.buffer);
  assertSameBits(input, g.input.subarray(0, g.count), "input");
  const series = dax.slice();
  assert.equal(filterInPlace(series, 20), series);
  // A subarray is filtered in place within its bounds only.
  const padded = new Float32Array(dax.length + 2).fill(7);
  const inner = padded.subarray(1, 1 + dax.length);
  inner.set(dax);
  assert.deepEqual(bitsOf(filterInPlace(inner, 20)), bitsOf(filterInPlace(dax.slice(), 20)));
  assert.equal(padded[0], 7);
  assert.equal(padded[padded.length - 1], 7);
});

// From a thousand elements on, a new array is made otherwise than below (unstage in core.js). On
// both sides it is a Float32Array of its own, with the golden bits at its head, elements 0 and 1
// copied bit for bit (a signalling NaN and a payload, which a round trip through numbers would
// change), the bits of filter() into an array, and it keeps them, live, while later calls reuse
// the scratch it was copied from and grow the memory under it.
test("a new array is the caller's, short or long", () => {
  const kept = [];
  for (const n of [1023, 1024, 1025, 4099]) {
    const series = new Float32Array(n);
    for (let i = 0; i < n; ++i) series[i] = dax[i % dax.length];
    const result = filter(series, 20);
    assert.equal(result.constructor, Float32Array);
    assert.equal(result.length, n);
    assert.equal(result.byteOffset, 0);
    assert.equal(result.buffer.byteLength, 4 * n, `${n} elements: a buffer of its own`);
    assertSameBits(result.subarray(0, dax.length), g.expected, `${n} elements, head`);
    const into = filter(series, 20, new Float32Array(n));
    assert.deepEqual(bitsOf(result), bitsOf(into), `${n} elements against filter() into an array`);
    const nans = series.slice();
    bitsOf(nans).set([0x7fa00001, 0xffc01234]);
    const copied = Array.from(bitsOf(filter(nans, 20)).subarray(0, 2));
    assert.deepEqual(copied, [0x7fa00001, 0xffc01234], `${n} elements: 0 and 1 copied`);
    kept.push([result, bitsOf(into).slice()]);
  }
  const before = workspace(1);
  const memory = before.input.buffer;
  filter(new Float32Array(4099).fill(1), 20);
  const grown = workspace(2 ** 23);
  assert.equal(memory.byteLength, 0, "the memory did not grow");
  for (const [result, bits] of kept) {
    assert.notEqual(result.buffer, grown.input.buffer);
    assert.deepEqual(bitsOf(result), bits, `${result.length} elements, kept`);
  }
  grown.free();
  before.free();
});

// The memory grows to the longest series and is reused: a long call, then short ones, then a long
// one again, give the same bits as alone, and a second long call does not grow the memory again.
test("memory is reused between calls and grows as needed", () => {
  const long = new Float32Array(3_000_000);
  for (let i = 0; i < long.length; ++i) long[i] = dax[i % dax.length];
  const first = filter(long, 20);
  assertSameBits(first.subarray(0, dax.length), g.expected, "long series, head");
  const small = filter(dax, 20);
  assertSameBits(small, g.expected, "after a long series");
  const again = filter(long, 20);
  assert.deepEqual(bitsOf(again), bitsOf(first));
  // 20 more calls on 24 MB of arrays each: growing per call instead of reusing would add about
  // 480 MB to the process.
  const before = process.memoryUsage().rss;
  for (let i = 0; i < 20; ++i) assert.equal(filter(long, 20).length, long.length);
  const grown = process.memoryUsage().rss - before;
  assert.ok(grown < 200 * 2 ** 20, `the process grew by ${Math.round(grown / 2 ** 20)} MiB`);
});

// The shared table of values: each as element 0 of [value, 1, 2] (elements 0 and 1 are copied bit
// for bit), in a Float64Array and in an Array of numbers. A missing value is null, which only an
// Array can hold. ECMAScript leaves the bits of a NaN stored into a Float32Array to the engine;
// V8 keeps its sign, and the table holds the package to that.
test("the shared value cases", () => {
  const { values } = inputCases();
  let ran = 0;
  for (const c of values) {
    if (c.outcome === "missing") {
      assert.throws(() => filter([null, 1, 2], 20), { name: "TypeError", message: /series\[0\] is null/ }, c.name);
      ran += 1;
      continue;
    }
    for (const series of [Float64Array.of(c.value, 1, 2), [c.value, 1, 2]]) {
      const what = `value case ${c.name} in ${series.constructor.name}`;
      if (c.outcome === "accepted") {
        const got = bitsOf(filter(series, 20))[0];
        assert.equal(got, c.bits, `${what}: 0x${got.toString(16)}, table 0x${c.bits.toString(16)}`);
      } else {
        assert.equal(c.outcome, "range");
        assert.throws(() => filter(series, 20), { name: "RangeError", message: /does not fit binary32/ }, what);
      }
    }
    ran += 1;
  }
  assert.equal(values.declared, knownValueCases);
  assert.equal(ran, values.declared);
});

// The shared table of periods, as a number and, for integers, as a BigInt. A number with an
// integer value is an integer in JavaScript, which has no other kind: 1e3 is 1000 and a valid
// period, so the table's cases of an integer written with an exponent do not apply here.
test("the shared period cases", () => {
  const { periods } = inputCases();
  let ran = 0;
  let skipped = 0;
  for (const c of periods) {
    const series = c.input ? floatsOf(c.input) : Float32Array.of(1, 2, 3);
    const forms = c.integer !== null ? [Number(c.integer), c.integer] : [c.number];
    if (c.outcome === "type" && Number.isInteger(c.number)) {
      skipped += 1;
      continue;
    }
    for (const period of forms) {
      const what = `period case ${c.name} as ${typeof period}`;
      if (c.outcome === "accepted") {
        assertSameBits(filter(series, period), c.expected, what);
      } else {
        const name = { range: "RangeError", type: "TypeError", missing: "TypeError" }[c.outcome];
        assert.throws(() => filter(series, period), { name }, what);
      }
    }
    ran += 1;
  }
  assert.equal(periods.declared, knownPeriodCases);
  assert.equal(skipped, 1);
  assert.equal(ran + skipped, periods.declared);
});
