// Long series on separate arrays, where the module runs independent chains and repairs each
// boundary: the results must be the serial evaluation's bits, as the native long-series tests
// check them. The reference is the literal recursion in JavaScript's binary64 arithmetic, with the
// independent model's coefficients; short series reach the chains through the filter's source
// built with its test hooks, which force them and report every repair.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { assertSameBits, bitsOf, find, fixtures, floatsOf, goldenCases, quorvel, sourceDir } from "./support.mjs";

// The model's coefficients (gain, feedback1, feedback2) for each period, as bits: JSON has no NaN.
function modelCoefficients(periods) {
  const script = `
import json, sys
sys.path.insert(0, ${JSON.stringify(path.join(sourceDir, "generators"))})
import model
print(json.dumps({p: ["%016x" % b for b in model.coefficients(p).bits()] for p in json.loads(sys.argv[1])}))`;
  const python = process.env.QUORVEL_PYTHON || "/usr/bin/python3";
  const out = JSON.parse(execFileSync(python, ["-c", script, JSON.stringify(periods)], { encoding: "utf8" }));
  const double = (hex) => new Float64Array(new BigUint64Array([BigInt(`0x${hex}`)]).buffer)[0];
  return new Map(periods.map((p) => [p, out[p].map(double)]));
}

// The definition, one binary64 operation at a time in its order, each output rounded once.
function serial(input, [gain, feedback1, feedback2], count) {
  const out = new Float32Array(count);
  out.set(input.subarray(0, Math.min(count, 2)));
  for (let i = 2; i < count; ++i) {
    out[i] = ((input[i] + input[i - 1]) * gain) / 2 + feedback1 * out[i - 1] + feedback2 * out[i - 2];
  }
  return bitsOf(out);
}

// The series the native tests use, made the same way (not the same values: any fixed data does).
function xorshift(seed) {
  let x = (Math.imul(seed, 2654435761) + 1) >>> 0;
  return () => {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    return x;
  };
}
function walk(n, seed) {
  const next = xorshift(seed);
  const s = new Float32Array(n);
  let level = 100;
  for (let i = 0; i < n; ++i) s[i] = level = Math.fround(level + ((next() % 201) - 100) / 256);
  return s;
}
// Finite specials scattered through a walk, a few elements each, so that chains meet them.
function withSpecials(n, seed) {
  const s = walk(n, seed);
  const next = xorshift(seed + 100);
  const specials = [1e-40, -1e-45, 0, -0, 3.0e38, -3.3e38, 2 ** -126, 1e-30];
  for (let at = 97; at + 8 < n; at += 97 + (next() % 3001)) {
    const v = specials[next() % 8];
    for (let j = 0, k = 1 + (next() % 6); j < k; ++j) s[at + j] = v;
  }
  return s;
}
// An impulse into zeros: the true run rings down into a subnormal limit cycle it never leaves,
// while a chain started from the zeros stays at zero, so no repair ever coincides.
function ringing(n) {
  const s = new Float32Array(n);
  s[0] = s[1] = 1;
  return s;
}
// Impulses over negative zeros: the tails end in zeros of either sign, where == and bits disagree.
function signedZeroTails(n) {
  const s = new Float32Array(n).fill(-0);
  for (let at = 0; at < n; at += 150) s[at] = (at / 150) % 2 === 0 ? 1e-30 : -1e-30;
  return s;
}

// The reference itself, held to the golden vectors first.
const coefficients = modelCoefficients([1, 5, 10, 20, 30, 100, 200, 300, 2000, -20, 0, 1000000000]);
test("the reference gives the golden bits", () => {
  const g = find(goldenCases(), "dax", 20);
  assert.deepEqual(serial(new Float32Array(g.input.buffer), coefficients.get(20), g.count), g.expected);
});

// The hooked module, with word-addressed access to its memory and its report of the repairs.
function hooked() {
  const file = process.env.QUORVEL_HOOKED_WASM;
  assert.ok(file, "QUORVEL_HOOKED_WASM is not set: run the tests through ctest --preset wasm");
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(file)), {});
  const base = Math.ceil(exports.__heap_base.value / 16) * 16;
  const pages = Math.ceil((base + 8 * 20000) / 65536) - exports.memory.buffer.byteLength / 65536;
  if (pages > 0) exports.memory.grow(pages);
  const [repairs, wholeSegment, atSegmentEnd, alreadyExact, mostInACall] = [0, 1, 2, 3, 4];
  return {
    base,
    force: exports.force,
    // Filters series[0, count) into a fresh output area and returns the count outputs.
    run(series, period, count) {
      const mem = new Float32Array(exports.memory.buffer);
      const output = base + 4 * series.length;
      mem.set(series, base / 4);
      mem.fill(NaN, output / 4, output / 4 + series.length);
      exports.Quorvel(base, period, count, output);
      return mem.subarray(output / 4, output / 4 + count);
    },
    seen: () => ({
      repairs: exports.seen(repairs), wholeSegment: exports.seen(wholeSegment),
      atSegmentEnd: exports.seen(atSegmentEnd), alreadyExact: exports.seen(alreadyExact),
      mostInACall: exports.seen(mostInACall),
    }),
  };
}

// Every count from 2 to 600 with warm-ups of none to a few steps, at periods where coincidence
// takes a few steps, tens or hundreds; the subnormal ringing never coincides.
test("chains forced on short series: every count, the serial bits", () => {
  const m = hooked();
  const n = 600;
  const inputs = [
    ["walk", walk(n, 1), 5],
    ["walk", walk(n, 2), 20],
    ["specials", withSpecials(n, 4), 30],
    ["ringing", ringing(n), 20],
    ["signed zero tails", signedZeroTails(n), 5],
  ];
  const seen = { repairs: 0, wholeSegment: 0, atSegmentEnd: 0, alreadyExact: 0, mostInACall: 0 };
  for (const [name, series, period] of inputs) {
    const want = serial(series, coefficients.get(period), n);
    for (const warmup of [0, 1, 2, 7]) {
      m.force(1, warmup);
      for (let count = 2; count <= n; ++count) {
        assertSameBits(m.run(series, period, count), want.subarray(0, count),
          `${name}, period ${period}, warm-up ${warmup}, count ${count}`);
      }
      const s = m.seen();
      for (const k of Object.keys(seen)) seen[k] = k === "mostInACall" ? Math.max(seen[k], s[k]) : seen[k] + s[k];
    }
  }
  // The table is only strong if it reached every kind of repair, with all 8 chains.
  assert.ok(seen.wholeSegment > 0 && seen.atSegmentEnd > 0 && seen.alreadyExact > 0, JSON.stringify(seen));
  assert.equal(seen.mostInACall, 7);
});

// A wrong order of operations shows in about one output in 10^9 of random data, so the searched
// fixtures, a few elements each whose outputs tell the defined order from a wrong one, go through
// the chains too: with no warm-up, chain 0 runs elements 2 on from the true state, in its lane.
test("chains forced: the searched fixtures tell the defined order from wrong ones", () => {
  const m = hooked();
  m.force(1, 0);
  const all = fixtures();
  for (const f of all) {
    // Padded, so that chain 0's segment covers the fixture.
    const n = f.input.length;
    const series = floatsOf([...f.input, ...new Array(7 * n + 2).fill(f.input[n - 1])]);
    assertSameBits(m.run(series, f.period, series.length).subarray(0, n), f.expected, f.name);
  }
  assert.equal(m.seen().repairs, 7 * all.length);
});

// Left to its own plan, the module takes the chains where the native library's SSE2 build does.
test("the chains run on long series at short periods, not on short series or long periods", () => {
  const m = hooked();
  const series = walk(12000, 3);
  for (const [period, count, chains] of [[20, 12000, true], [20, 3000, false], [2000, 12000, false]]) {
    m.force(0, 0);
    const out = m.run(series, period, count);
    assertSameBits(out, serial(series, coefficients.get(period), count), `period ${period}, count ${count}`);
    assert.equal(m.seen().repairs, chains ? 7 : 0, `period ${period}, count ${count}`);
  }
});

// Through the package: periods where chains coincide within steps (1, 5), within hundreds or
// thousands (20, 100), barely within a segment (200), where chains do not pay (300, 2000), and the
// unstable, NaN and cancelling periods; counts around where the choice changes.
test("the package on long series: the serial bits for every kind of series and period", () => {
  const nanNearEnd = (n) => {
    const s = walk(n, 11);
    s[n - 5] = NaN;
    return s;
  };
  const infinityInside = (n) => {
    const s = walk(n, 13);
    s[(n >> 1) + 17] = Infinity;
    return s;
  };
  const kinds = [["walk", (n) => walk(n, 7)], ["specials", (n) => withSpecials(n, 3)], ["nan near end", nanNearEnd],
    ["infinity inside", infinityInside], ["ringing", ringing], ["signed zero tails", signedZeroTails]];
  const cases = [[1, 9000], [5, 20011], [20, 9999], [20, 10000], [20, 10001], [20, 65537], [100, 200003],
    [200, 700001], [300, 400000], [2000, 100000], [-20, 50000], [0, 50000], [1000000000, 50000]];
  for (const [name, make] of kinds) {
    for (const [period, count] of cases) {
      const series = make(count);
      assertSameBits(quorvel.filter(series, period), serial(series, coefficients.get(period), count),
        `${name}, period ${period}, count ${count}`);
    }
  }
  // Every count over a stretch: all segment lengths and tails meet.
  const series = withSpecials(40000, 5);
  const want = serial(series, coefficients.get(10), series.length);
  for (let count = 1000; count <= 40000; count += 997) {
    assertSameBits(quorvel.filter(series.subarray(0, count), 10), want.subarray(0, count), `count ${count}`);
  }
});
