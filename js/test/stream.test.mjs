// Streams and banks in the package: a series pushed in pieces of any sizes must give the golden
// bits (and, for series long enough for the chains, one filter() call's); peek must change
// nothing and amend must be pushing the corrected value; a state image must round-trip, load from
// the native library bit for bit, and be refused when damaged; a bank must be its streams side
// by side; and bad input must be refused as filter() refuses it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import {
  assertSameBits,
  bitsOf,
  find,
  floatsOf,
  goldenCases,
  inputCases,
  isNanBits,
  knownGoldenVectors,
  knownValueCases,
  packageDir,
  quorvel,
  sourceDir,
} from "./support.mjs";

const { filter, Stream, StreamBank } = quorvel;
const here = path.dirname(fileURLToPath(import.meta.url));
const cases = goldenCases();
const dax = find(cases, "dax", 20);
const daxInput = floatsOf(dax.input);

let state = 12345;
const random = (n) => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) % n;

// The series pushed in pieces of these sizes, the outputs put together. A piece of one element
// goes in as a number (unless it is a NaN, whose payload a JavaScript number need not keep).
function pushInPieces(stream, series, sizes) {
  const out = new Float32Array(series.length);
  let at = 0;
  for (const size of sizes) {
    const piece = series.subarray(at, at + size);
    if (size === 1 && !Number.isNaN(piece[0])) out[at] = stream.push(piece[0]);
    else out.set(stream.push(piece), at);
    at += size;
  }
  assert.equal(at, series.length);
  return out;
}

// Sizes that add up to n: 0 and 1 often, and some pieces of up to `longest`.
function randomSizes(n, longest) {
  const sizes = [];
  for (let left = n; left > 0;) {
    const pick = random(4);
    const size = pick === 0 ? 0 : pick === 1 ? 1 : Math.min(left, 1 + random(longest));
    sizes.push(size);
    left -= size;
  }
  return sizes;
}

test("every golden vector, pushed in pieces of random sizes (0 and 1 among them), gives its bits", () => {
  let ran = 0;
  for (const c of cases) {
    if (c.inPlace) continue; // a stream is the call on separate arrays
    const series = floatsOf(c.input);
    for (const sizes of [[c.count], Array(c.count).fill(1), randomSizes(c.count, 40), [0, ...randomSizes(c.count, 9), 0]]) {
      const stream = new Stream(c.period);
      assertSameBits(pushInPieces(stream, series, sizes), c.expected, `${c.series} at ${c.period}, pieces ${sizes.slice(0, 8)}...`);
      assert.equal(stream.count, c.count);
      stream.free();
    }
    ran += 1;
  }
  assert.equal(cases.declared, knownGoldenVectors);
  assert.equal(ran, cases.filter((c) => !c.inPlace).length);
  assert.ok(ran > 200);
});

// Long pushes run the module's chains from the stream's state: one filter() call's bits, for
// pieces long and short, at periods the chains take and at one they do not.
test("a long series in pieces gives one filter() call's bits", () => {
  const long = new Float32Array(60_000);
  for (let i = 0; i < long.length; ++i) long[i] = daxInput[i % daxInput.length] + (i % 7) * 0.25;
  for (const period of [1, 20, 1000, 5000]) {
    const whole = filter(long, period);
    for (const sizes of [[2, 0, long.length - 2], [1, 3, 0, 40_000, long.length - 40_004], randomSizes(long.length, 9000)]) {
      const stream = new Stream(period);
      assertSameBits(pushInPieces(stream, long, sizes), bitsOf(whole), `period ${period}, ${sizes.length} pieces`);
    }
  }
  // Into an output array, which may be the pushed array itself.
  const stream = new Stream(20);
  const into = new Float32Array(100);
  assert.equal(stream.push(daxInput.subarray(0, 100), into), into);
  const series = daxInput.slice(100);
  assert.equal(stream.push(series, series), series);
  assertSameBits(Float32Array.of(...into, ...series), dax.expected, "into output arrays");
});

// A number is pushed through a view of the module's memory that is made again when the memory
// grows; one kept from before would read a detached buffer, and push() would give undefined.
test("streams go on, one number at a time, after the memory grows", () => {
  const ones = (n) => new Array(n).fill(1);
  const half = dax.input.length >> 1;
  const before = new Stream(20);
  const head = pushInPieces(before, daxInput.subarray(0, half), ones(half));
  const ws = quorvel.workspace(1);
  const buffer = ws.input.buffer;
  ws.free();
  filter(new Float32Array(1 << 23), 20); // 64 MiB of arrays, more than the memory held so far
  assert.equal(buffer.byteLength, 0, "the memory grew, detaching its old buffer");
  const tail = pushInPieces(before, daxInput.subarray(half), ones(daxInput.length - half));
  assertSameBits(Float32Array.of(...head, ...tail), dax.expected, "a stream made before");
  const after = new Stream(20);
  assertSameBits(pushInPieces(after, daxInput, ones(daxInput.length)), dax.expected, "a stream made after");
});

test("peek gives what push would, and changes nothing", () => {
  const stream = new Stream(20);
  for (let i = 0; i < 60; ++i) {
    const before = stream.save();
    const preview = stream.peek(daxInput[i] + 1);
    assert.deepEqual(stream.save(), before, `peek at count ${i} changed the state`);
    assert.equal(stream.count, i);
    const expected = filter([...daxInput.subarray(0, i), daxInput[i] + 1], 20)[i];
    assert.ok(Object.is(preview, expected), `peek at ${i}: ${preview}, filter() ${expected}`);
    stream.push(daxInput[i]);
  }
});

// The reference is filter() over the corrected series; the stream then goes on as that series.
test("amend is pushing the corrected value instead, and the stream goes on from it", () => {
  const corrected = filter(daxInput, 20);
  for (const k of [1, 2, 3, 4, 50, 200]) {
    const stream = new Stream(20);
    stream.push(daxInput.subarray(0, k - 1));
    stream.push(-7.5); // the value as first reported
    assert.ok(Object.is(stream.amend(daxInput[k - 1] + 3), filter([...daxInput.subarray(0, k - 1), daxInput[k - 1] + 3], 20)[k - 1]));
    assert.ok(Object.is(stream.amend(daxInput[k - 1]), corrected[k - 1]), `amend at ${k}`); // and again
    assert.equal(stream.count, k);
    assertSameBits(Float32Array.of(...corrected.subarray(0, k), ...stream.push(daxInput.subarray(k))), dax.expected, `after amend at ${k}`);
  }
  const empty = new Stream(20);
  assert.throws(() => empty.amend(1), { name: "Error", message: "quorvel: nothing to amend: no value was pushed yet" });
  assert.equal(empty.count, 0);
});

test("a saved image loads into a stream that goes on bit for bit", () => {
  for (const k of [0, 1, 2, 3, 4, 150, 200]) {
    const stream = new Stream(20);
    stream.push(daxInput.subarray(0, k));
    const image = stream.save();
    assert.ok(image instanceof Uint8Array && image.length === 48);
    assert.equal(new TextDecoder().decode(image.subarray(0, 8)), "QVSTREAM");
    const loaded = Stream.load(image);
    assert.deepEqual(loaded.save(), image);
    assert.equal(loaded.period, 20);
    assert.equal(loaded.count, k);
    assertSameBits(loaded.push(daxInput.subarray(k)), dax.expected.subarray(k), `loaded at ${k}`);
  }
  // A Buffer is a Uint8Array, and a subarray loads as its own bytes.
  const image = new Stream(-3).save();
  assert.equal(Stream.load(Buffer.from(image)).period, -3);
  const padded = new Uint8Array(64);
  padded.set(image, 8);
  assert.equal(Stream.load(padded.subarray(8, 56)).period, -3);
});

test("every single-bit flip, truncation and extension of an image is refused with the library's message", () => {
  const stream = new Stream(20);
  stream.push(daxInput.subarray(0, 50));
  const image = stream.save();
  const refusals = /^quorvel: (the state image is damaged: its checksum or its fields do not hold|not a Quorvel stream state image \(its first bytes are not "QVSTREAM"\)|the state image has a newer layout version than this library reads \(1\))$/;
  for (let bit = 0; bit < 8 * image.length; ++bit) {
    const flipped = image.slice();
    flipped[bit >> 3] ^= 1 << (bit & 7);
    assert.throws(() => Stream.load(flipped), { name: "Error", message: refusals }, `bit ${bit}`);
  }
  for (let size = 0; size < image.length; ++size) {
    assert.throws(() => Stream.load(image.slice(0, size)), {
      message: "quorvel: the state image is truncated: a stream state image is 48 bytes",
    }, `${size} bytes`);
  }
  for (const extra of [1, 16, 48, 100_000]) {
    const longer = new Uint8Array(image.length + extra);
    longer.set(image);
    assert.throws(() => Stream.load(longer), {
      message: "quorvel: the state image has bytes beyond its end: a stream state image is 48 bytes",
    }, `${extra} more bytes`);
  }
  for (const [bad, kind] of [[Array.from(image), "object"], [image.buffer, "object"], [new Int8Array(image), "Int8Array"], [null, "null"], ["QVSTREAM", "string"]]) {
    assert.throws(() => Stream.load(bad), { name: "TypeError", message: `quorvel: a state image must be a Uint8Array, not ${kind}` });
  }
  const gone = image.slice();
  structuredClone(gone.buffer, { transfer: [gone.buffer] });
  assert.throws(() => Stream.load(gone), { name: "TypeError", message: /image is a Uint8Array whose buffer has been detached/ });
});

// Images the native library saved: the module loads them, continues with filter()'s bits, and
// saves the same bytes for the same state. The native library is the one QUORVEL_NATIVE_STREAM
// names (the linux preset's build by default).
test("images saved by the native library load and go on bit for bit", (t) => {
  const library = process.env.QUORVEL_NATIVE_STREAM;
  if (!library || !existsSync(library)) {
    t.skip(`no native libQuorvelStream at ${library}: build the linux preset to check the images it saves`);
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), "quorvel-stream-images-"));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const host = path.join(work, "stream_images");
  execFileSync("cc", ["-std=c11", "-Wall", "-Werror", "-I", path.join(sourceDir, "include"), "-o", host,
    path.join(here, "stream_images.c"), library, `-Wl,-rpath,${path.dirname(library)}`]);
  const hex = (b) => b.toString(16).padStart(8, "0");
  // Counts 0 to 3 (the copies and the first step), long ones that took the native chains, and a
  // NaN, a negative and a zero period.
  const plans = [[20, 0, 0], [20, 1, 1], [20, 2, 1], [20, 3, 0], [20, 200, 7], [100, 180, 90], [-5, 40, 3], [0, 60, 30],
    [1, 200, 199]];
  const nan = Uint32Array.of(...dax.input.subarray(0, 9), 0x7fc00001, ...dax.input.subarray(10));
  const seriesOf = (i) => (i === 5 ? nan : dax.input);
  const lines = plans.map(([period, count, cut], i) => `${period} ${cut} ${Array.from(seriesOf(i).subarray(0, count), hex).join(" ")}\n`);
  const images = execFileSync(host, { input: lines.join(""), encoding: "utf8" }).trim().split("\n");
  assert.equal(images.length, plans.length);
  plans.forEach(([period, count], i) => {
    const image = Uint8Array.from(images[i].match(/../g), (b) => Number.parseInt(b, 16));
    const loaded = Stream.load(image);
    assert.equal(loaded.count, count);
    assert.equal(loaded.period, period);
    const series = floatsOf(seriesOf(i));
    const mine = new Stream(period);
    mine.push(series.subarray(0, count));
    assert.deepEqual(mine.save(), image, `the module's image of plan ${i}`);
    assertSameBits(loaded.push(series.subarray(count)), bitsOf(filter(series, period)).subarray(count), `native image ${i}`);
  });
});

// Each stream of a bank against filter() over its own column; and the bank's streams, taken out,
// are the single streams' states byte for byte.
test("a bank is its streams side by side", () => {
  const periods = [20, 1, 2, 3, 100, -5, 0, 2147483647, -2147483648n];
  // From element 2 on a NaN output matches any NaN, as in assertSameBits.
  const assertSameRow = (actual, expected, what) => {
    const [a, e] = [bitsOf(actual), bitsOf(expected)];
    assert.equal(a.length, e.length);
    a.forEach((b, j) => assert.ok(b === e[j] || (isNanBits(b) && isNanBits(e[j])), `${what}, stream ${j}`));
  };
  const columns = periods.map((_, j) => Float32Array.from(daxInput, (v, i) => (j % 2 ? -v : v) + j * 0.5 + (i % 3)));
  columns[3][17] = Number.NaN;
  const expected = columns.map((c, j) => filter(c, periods[j]));
  const bank = new StreamBank(periods);
  const singles = periods.map((p) => new Stream(p));
  assert.equal(bank.length, periods.length);
  const row = (i, column = columns) => column.map((c) => c[i]);
  const out = new Float32Array(periods.length);
  for (let i = 0; i < daxInput.length; ++i) {
    const peeked = bank.peek(row(i).map((v) => v + 1));
    assertSameRow(peeked, Float32Array.from(singles, (s, j) => s.peek(columns[j][i] + 1)), `peek at ${i}`);
    const pushed = i % 2 ? bank.push(row(i), out) : bank.push(Float32Array.from(row(i)));
    if (i % 2) assert.equal(pushed, out);
    assertSameRow(pushed, Float32Array.from(row(i, expected)), `push at ${i}`);
    singles.forEach((s, j) => s.push(columns[j].subarray(i, i + 1)));
  }
  assert.equal(bank.count, daxInput.length);
  singles.forEach((s, j) => assert.deepEqual(bank.stream(j).save(), s.save(), `stream ${j}`));
  // amend, as each stream's.
  const amended = bank.amend(row(0));
  assertSameRow(amended, Float32Array.from(singles, (s, j) => s.amend(columns[j][0])), "amend");
  singles.forEach((s, j) => assert.deepEqual(bank.stream(j).save(), s.save(), `stream ${j} after amend`));

  // A bank of streams already under way goes on as they would; they stay as they were.
  const a = new Stream(20);
  const b = Stream.load(new Stream(7).save());
  a.push(daxInput.subarray(0, 100));
  b.push(daxInput.subarray(0, 100).map((v) => v * 2));
  const imageA = a.save();
  const joined = StreamBank.fromStreams([a, b]);
  assert.equal(joined.count, 100);
  const next = joined.push([daxInput[100], 2 * daxInput[100]]);
  assert.ok(Object.is(next[0], a.peek(daxInput[100])) && Object.is(next[1], b.peek(2 * daxInput[100])));
  assert.deepEqual(a.save(), imageA);
  a.push(daxInput[100]);
  assert.deepEqual(joined.stream(0).save(), a.save());

  // The empty bank counts its pushes, and amend before any push is refused.
  const none = new StreamBank([]);
  assert.equal(none.push([]).length, 0);
  assert.equal(none.count, 1);
  assert.throws(() => new StreamBank([20]).amend([1]), { message: "quorvel: nothing to amend: no value was pushed yet" });
  assert.throws(() => StreamBank.fromStreams([a, b]), {
    message: "quorvel: the streams of one bank must all have seen the same number of values",
  });
  assert.equal(StreamBank.fromStreams([]).length, 0);
});

test("bad input is refused as filter() refuses it, with messages that name the value", () => {
  const stream = new Stream(20);
  for (const [period, name, message] of [[2.5, "TypeError", /period must be an integer, not 2.5/], ["20", "TypeError", /not string/],
    [2 ** 31, "RangeError", /period 2147483648 is outside the int32 range/], [undefined, "TypeError", /not undefined/]]) {
    assert.throws(() => new Stream(period), { name, message });
  }
  const values = [
    [(s) => s.push(3.5e38), "RangeError", /^quorvel: value = 3\.5e\+38 is finite but does not fit binary32/],
    [(s) => s.peek(-3.5e38), "RangeError", /value = -3\.5e\+38 is finite/],
    [(s) => s.amend(3.5e38), "RangeError", /value = 3\.5e\+38 is finite/],
    [(s) => s.peek("1"), "TypeError", /^quorvel: value is string, not a number$/],
    [(s) => s.amend(null), "TypeError", /value is null, not a number/],
    [(s) => s.peek(1n), "TypeError", /value is bigint, not a number/],
    [(s) => s.push([1, "2"]), "TypeError", /series\[1\] is string, not a number/],
    [(s) => s.push([1, 3.5e38]), "RangeError", /series\[1\] = 3\.5e\+38 is finite/],
    [(s) => s.push("12"), "TypeError", /series must be an array-like of numbers, not string/],
    [(s) => s.push(null), "TypeError", /not null/],
    [(s) => s.push(new BigInt64Array(2)), "TypeError", /BigInt64Array holds BigInts/],
    [(s) => s.push([1, 2], new Float32Array(3)), "TypeError", /output must be a Float32Array of the series' length, 2/],
    [(s) => s.push([1, 2], [0, 0]), "TypeError", /output must be a Float32Array/],
  ];
  for (const [call, name, message] of values) {
    assert.throws(() => call(stream), { name, message });
  }
  assert.equal(stream.count, 0, "a refused push pushed nothing");
  // Values at binary32's edge, NaN and the infinities go in.
  assert.equal(stream.push(3.4028235e38), 3.4028234663852886e38);
  assert.equal(stream.push(-Infinity), -Infinity);
  assert.ok(Number.isNaN(stream.push(NaN)));

  const bank = new StreamBank([20, 30]);
  for (const [call, name, message] of [
    [() => new StreamBank([20, 2.5]), "TypeError", /periods\[1\] must be an integer, not 2\.5/],
    [() => new StreamBank([20, -(2 ** 31) - 1]), "RangeError", /periods\[1\] -2147483649 is outside the int32 range/],
    [() => new StreamBank(20), "TypeError", /periods must be an array-like of integers, not number/],
    [() => bank.push([1]), "TypeError", /a bank of 2 streams takes one value per stream, not 1/],
    [() => bank.push([1, "2"]), "TypeError", /series\[1\] is string/],
    [() => bank.peek([1, 2], new Float32Array(3)), "TypeError", /output must be a Float32Array of one element per stream, 2/],
    [() => bank.stream(2), "RangeError", /the index is outside the bank's streams: 2, with 2 streams/],
    [() => bank.stream(-1), "RangeError", /outside the bank's streams: -1/],
    [() => bank.stream(2 ** 40), "RangeError", /outside the bank's streams/],
    [() => bank.stream(0.5), "TypeError", /a stream index must be an integer, not 0\.5/],
    [() => StreamBank.fromStreams([stream, {}]), "TypeError", /a bank is made of Stream objects, not object/],
    [() => StreamBank.fromStreams(stream), "TypeError", /an iterable of Stream objects/],
  ]) {
    assert.throws(call, { name, message });
  }
  assert.equal(bank.count, 0);
});

// The shared table of values, each pushed as a number into a new stream: element 0 is a copy, so
// the output's bits are the value's as binary32.
test("the shared value cases, pushed one number at a time", () => {
  const { values } = inputCases();
  for (const c of values) {
    const stream = new Stream(20);
    if (c.outcome === "missing") {
      assert.throws(() => stream.push(null), { name: "TypeError" }, c.name);
    } else if (c.outcome === "range") {
      assert.throws(() => stream.push(c.value), { name: "RangeError", message: /does not fit binary32/ }, c.name);
    } else {
      assert.equal(c.outcome, "accepted");
      assert.equal(bitsOf(Float32Array.of(stream.push(c.value)))[0], c.bits, c.name);
    }
  }
  assert.equal(values.declared, knownValueCases);
});

test("free() gives the memory back; a freed stream or bank is refused", () => {
  const stream = new Stream(20);
  const bank = new StreamBank([20]);
  stream.free();
  stream.free();
  bank.free();
  bank.free();
  for (const call of [() => stream.push(1), () => stream.peek(1), () => stream.save(), () => stream.count,
    () => StreamBank.fromStreams([stream])]) {
    assert.throws(call, { message: "quorvel: this stream has been freed" });
  }
  for (const call of [() => bank.push([1]), () => bank.stream(0), () => bank.length]) {
    assert.throws(call, { message: "quorvel: this bank has been freed" });
  }
  // Made and freed again and again, streams and banks reuse the same memory: the first free
  // block is where it was.
  const firstFree = () => {
    const ws = quorvel.workspace(1);
    const at = ws.input.byteOffset;
    ws.free();
    return at;
  };
  const before = firstFree();
  for (let i = 0; i < 10_000; ++i) {
    const made = new Stream(i);
    Stream.load(made.save()).free();
    made.free();
    new StreamBank([1, 2, 3, i]).free();
  }
  assert.equal(firstFree(), before);
});

// Streams and banks dropped without free() are freed once collected: in a Node of its own with
// the collector at hand, the memory they took is found free again.
test("streams and banks dropped without free() give their memory back once collected", () => {
  const script = `
const { Stream, StreamBank, workspace } = await import(${JSON.stringify(pathToFileURL(path.join(packageDir, "node.js")).href)});
const firstFree = () => { const ws = workspace(1); const at = ws.input.byteOffset; ws.free(); return at; };
new Stream(1).free();
const before = firstFree();
(() => { for (let i = 0; i < 1000; ++i) { new Stream(20).push(i); new StreamBank([1, 2, 3]); } })();
const during = firstFree();
for (let i = 0; i < 50 && firstFree() !== before; ++i) { globalThis.gc(); await new Promise((r) => setTimeout(r, 10)); }
console.log(JSON.stringify([before, during, firstFree()]));`;
  const [before, during, after] = JSON.parse(execFileSync(process.execPath,
    ["--expose-gc", "--input-type=module", "-e", script], { encoding: "utf8" }));
  assert.ok(during > before + 1000 * 64, `1,000 streams and banks took ${during - before} bytes`);
  assert.equal(after, before, "their memory is free again after collection");
});
