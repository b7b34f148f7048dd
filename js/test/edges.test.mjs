// Behaviour at the edges, as the native contract tests check it: through the package, and through
// the module's own export where the package cannot reach (counts, guard cells, overlapping arrays).
// Expected bits come from the golden vectors or from the independent model.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import {
  assertSameBits, bitsOf, find, floatsOf, goldenCases, isNanBits, packageDir, quorvel, sourceDir,
} from "./support.mjs";

const { filter, filterInPlace } = quorvel;
const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
const SENTINEL = 0x7fa0dead; // a signalling NaN: nothing computes it
const cases = goldenCases();

// A fresh instance of the module itself, with word-addressed helpers over its memory.
function rawModule() {
  const module = new WebAssembly.Module(readFileSync(path.join(packageDir, "Quorvel.wasm")));
  const { exports } = new WebAssembly.Instance(module, {});
  const base = Math.ceil(exports.__heap_base.value / 16) * 16;
  const words = () => new Uint32Array(exports.memory.buffer);
  return { run: exports.Quorvel, base, words };
}

test("count: exactly count elements written, nothing beyond read or written", () => {
  const g = find(cases, "noise", 20);
  const { run, base, words } = rawModule();
  const n = g.count + 4;
  const input = base;
  const output = base + 4 * n;
  for (const count of [INT32_MIN, -1, 0, 1, 2, 3, 4, g.count - 1, g.count]) {
    const mem = words();
    mem.fill(SENTINEL, input / 4, output / 4 + n);
    mem.set(g.input.subarray(0, g.count), input / 4);
    run(input, g.period, count, output);
    const written = Math.max(count, 0);
    const out = mem.subarray(output / 4, output / 4 + n);
    assertSameBits(floatsOf(out.subarray(0, written)), g.expected.subarray(0, written), `count ${count}`);
    assert.ok(out.subarray(written).every((b) => b === SENTINEL), `count ${count}: guard cell written`);
    assert.deepEqual(mem.subarray(input / 4, input / 4 + g.count), g.input.subarray(0, g.count));
  }
  // count <= 0 touches neither array, even at address 0.
  for (const period of [20, 0, -5, INT32_MIN]) {
    for (const count of [0, -1, INT32_MIN]) {
      const before = words().slice(0, 16);
      run(0, period, count, 0);
      assert.deepEqual(words().slice(0, 16), before);
    }
  }
});

test("elements 0 and 1 are bit copies: NaN payloads, signalling NaNs, signed zeros, subnormals", () => {
  const patterns = [
    [0x7f800001, 0xff812345], // signalling NaNs, both signs
    [0x7fc12345, 0xffffffff], // quiet NaNs with payloads
    [0x7f800000, 0xff800000], // infinities
    [0x80000000, 0x00000001], // -0, the smallest subnormal
    [0x807fffff, 0x7f7fffff], // the largest subnormal, the largest finite
  ];
  for (const [a, b] of patterns) {
    for (const length of [1, 2, 5]) {
      for (const period of [20, 0, 1]) {
        const input = floatsOf([a, b, 0x3f800000, 0x40000000, 0x40400000].slice(0, length));
        for (const [form, out] of [["filter", filter(input, period)],
          ["filterInPlace", filterInPlace(input.slice(), period)]]) {
          const got = bitsOf(out);
          assert.equal(got[0], a, `${form}, length ${length}, period ${period}`);
          if (length >= 2) assert.equal(got[1], b, `${form}, length ${length}, period ${period}`);
        }
      }
    }
  }
});

test("a NaN at index k turns output[k] and everything from max(k, 2) on into NaN, nothing before", () => {
  const g = find(cases, "dax", 20);
  const n = 24;
  for (const k of [0, 1, 2, 3, 10, n - 1]) {
    const input = floatsOf(g.input.subarray(0, n));
    bitsOf(input)[k] = 0x7fc0beef;
    const out = bitsOf(filter(input, g.period));
    for (let i = 0; i < n; ++i) {
      if (i === k || i >= Math.max(k, 2)) assert.ok(isNanBits(out[i]), `k ${k}, index ${i}`);
      else assert.equal(out[i], g.expected[i], `k ${k}, index ${i}`);
    }
  }
});

test("special periods: 0, the sign of feedback1, negative, |period| >= 10^9", () => {
  const zero = filter([5, -7, 1, 0, 1e30, -2], 0);
  assert.deepEqual(Array.from(zero.subarray(0, 2)), [5, -7]);
  assert.ok(Array.from(zero.subarray(2)).every(Number.isNaN));

  // With input {0, 1, -1}, output[2] is feedback1 rounded to binary32.
  for (const [period, negative] of [[1, true], [2, true], [3, false], [20, false], [INT32_MAX, false]]) {
    assert.equal(filter([0, 1, -1], period)[2] < 0, negative, `period ${period}`);
  }

  // A departure from a constant series dies away at positive periods and grows at negative ones.
  const bump = new Float32Array(60).fill(1);
  bump[5] = 2;
  const growth = (period) => {
    const out = filter(bump, period);
    return Math.abs(out[59] - 1) / Math.abs(out[6] - 1);
  };
  assert.ok(growth(20) < 1e-3);
  for (const period of [-3, -20, -50, -200]) assert.ok(growth(period) > 50, `period ${period}`);

  // From |period| >= 10^9 the gain cancels to 0: only elements 0 and 1 count.
  const a = floatsOf(find(cases, "dax", 20).input.subarray(0, 40));
  const b = a.slice();
  for (let i = 2; i < b.length; ++i) b[i] = i % 2 ? 3e38 : -1e-45;
  for (const period of [1000000000, -1000000000, INT32_MAX, INT32_MIN]) {
    assertSameBits(filter(b, period), bitsOf(filter(a, period)).slice(), `period ${period}`);
  }
  assert.notEqual(bitsOf(filter(a, 100000))[3], bitsOf(filter(b, 100000))[3]);
});

test("in place: steps 0 to 2 agree with separate arrays, later steps read the filtered input[i-1]", () => {
  const g = find(cases, "ftse", 20);
  const inPlace = bitsOf(filterInPlace(floatsOf(g.input.subarray(0, g.count)), g.period));
  assert.deepEqual(inPlace.subarray(0, 3), g.expected.subarray(0, 3));
  assert.notDeepEqual(inPlace.subarray(3), g.expected.subarray(3));
});

// Arrays overlapping by one element either way: every operand is read from memory at its step.
// The expected bits are the model's, run over the same one buffer.
test("overlapping arrays read the arrays at each step", () => {
  const g = find(cases, "dax", 20);
  const n = 64;
  const model = `
import json, sys
import numpy as np
sys.path.insert(0, ${JSON.stringify(path.join(sourceDir, "generators"))})
import model
words = json.loads(sys.argv[1])
c = model.coefficients(${g.period})
out = {}
for shift in (1, -1):
    buf = np.array(words, dtype=np.uint32).view(np.float32).copy()
    src, dst = (0, 1) if shift > 0 else (1, 0)
    model.run(buf, src, dst, ${n}, c)
    out[str(shift)] = [int(b) for b in buf.view(np.uint32)]
print(json.dumps(out))`;
  const words = Array.from(g.input.subarray(0, n + 1));
  const python = process.env.QUORVEL_PYTHON || "/usr/bin/python3";
  const expected = JSON.parse(execFileSync(python, ["-c", model, JSON.stringify(words)], { encoding: "utf8" }));
  const { run, base, words: mem } = rawModule();
  for (const shift of [1, -1]) {
    mem().set(words, base / 4);
    const [src, dst] = shift > 0 ? [0, 1] : [1, 0];
    run(base + 4 * src, g.period, n, base + 4 * dst);
    assertSameBits(floatsOf(mem().slice(base / 4, base / 4 + n + 1)), expected[String(shift)], `shift ${shift}`);
  }
});

test("a constant series comes back equal at every element, every positive period", () => {
  for (const v of [1, 100.25, -3.5, 1e30, -3.4e38, 1e-40, 1e-45]) {
    const input = new Float32Array(32).fill(v);
    for (const period of [1, 2, 3, 7, 20, 200, 1000, 100000, 1000000000, INT32_MAX]) {
      const out = filter(input, period);
      for (let i = 0; i < out.length; ++i) {
        assert.equal(out[i], input[0], `value ${v}, period ${period}, index ${i}`);
      }
    }
  }
  // Negative zeros: the copies keep the sign, later elements are zeros of either sign.
  for (const period of [1, 2, 20, INT32_MAX]) {
    const out = filter(new Float32Array(8).fill(-0), period);
    assert.deepEqual(Array.from(bitsOf(out).subarray(0, 2)), [0x80000000, 0x80000000]);
    assert.ok(Array.from(out.subarray(2)).every((x) => x === 0));
  }
});
