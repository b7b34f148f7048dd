// Workspaces: arrays that live in the module's memory and are filtered there without copies. They
// must give the same bits as filter(), keep their data while other calls grow the memory, never
// share memory with each other or with the calls' own arrays, and give their memory back.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { assertSameBits, bitsOf, find, floatsOf, goldenCases, packageDir, quorvel } from "./support.mjs";

// The package's functions over a fresh instance of its module, where the memory's layout is known.
const { bind } = await import(pathToFileURL(path.join(packageDir, "core.js")).href);
function fresh() {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(path.join(packageDir, "Quorvel.wasm"))), {});
  return { ...bind(instance), base: Math.ceil(instance.exports.__heap_base.value / 16) * 16 };
}

const { filter, workspace, MAX_LENGTH } = quorvel;
const g = find(goldenCases(), "dax", 20);
const dax = floatsOf(g.input.subarray(0, g.count));

test("a workspace filters its input into its output, the golden bits, the input untouched", () => {
  const ws = workspace(dax.length);
  assert.equal(ws.length, dax.length);
  ws.input.set(dax);
  const out = ws.filter(20);
  assert.equal(out, ws.output);
  assertSameBits(out, g.expected, "workspace");
  assert.deepEqual(bitsOf(ws.input), bitsOf(dax));
  // Refilled in place, filtered again: the output follows the input, nothing is cached.
  ws.input.set(dax.map((v) => -v));
  assert.deepEqual(bitsOf(ws.filter(20n)), bitsOf(filter(dax.map((v) => -v), 20)));
  ws.free();
});

test("data survive calls that grow the memory; views taken before are detached, fresh ones not", () => {
  const a = workspace(dax.length);
  a.input.set(dax);
  const before = a.input;
  const long = new Float32Array(2_000_000).fill(1.5);
  assert.equal(filter(long, 20).length, long.length); // grows the memory past a
  const b = workspace(dax.length);
  b.input.set(dax.map((v) => v + 1));
  assert.equal(before.length, 0, "a view from before the growth should be detached");
  assertSameBits(a.filter(20), g.expected, "a, after the growth");
  assert.deepEqual(bitsOf(b.filter(20)), bitsOf(filter(dax.map((v) => v + 1), 20)));
  assertSameBits(a.output, g.expected, "a, after b and filter()");
  a.free();
  b.free();
});

// Random allocations and frees, each workspace filled with its own value and checked after every
// step, with filter() calls of growing length in between: no two blocks may overlap, and freed
// memory is found again.
test("workspaces never overlap each other or the calls' arrays, and freed memory is reused", () => {
  let state = 7;
  const next = (n) => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) % n;
  const live = [];
  let value = 0;
  for (let step = 0; step < 400; ++step) {
    if (live.length > 0 && next(3) === 0) {
      const [ws] = live.splice(next(live.length), 1);
      ws.free();
    } else {
      const ws = workspace(1 + next(600));
      ws.input.fill(++value);
      ws.output.fill(-value);
      ws.value = value;
      live.push(ws);
    }
    if (step % 50 === 0) filter(new Float32Array(1000 * step + 3).fill(2), 20);
    for (const ws of live) {
      assert.ok(ws.input.every((v) => v === ws.value) && ws.output.every((v) => v === -ws.value),
        `step ${step}: workspace ${ws.value} overwritten`);
    }
  }
  for (const ws of live) ws.free();
});

test("freed blocks merge: a hole is taken by the next block that fits, and all freed is one", () => {
  const q = fresh();
  const [x, y, z] = [q.workspace(100), q.workspace(200), q.workspace(300)];
  assert.equal(x.input.byteOffset, q.base);
  const hole = y.input.byteOffset;
  assert.ok(q.base < hole && hole < z.input.byteOffset);
  y.free();
  const w = q.workspace(150);
  assert.equal(w.input.byteOffset, hole);
  for (const ws of [x, w, z]) ws.free();
  const all = q.workspace(2000);
  assert.equal(all.input.byteOffset, q.base);
  all.free();
  // filter()'s arrays, outgrown, are given back: after calls of 1,000 and 2,000 elements only the
  // larger pair is held.
  q.filter(new Float32Array(1000), 20);
  q.filter(new Float32Array(2000), 20);
  assert.equal(q.workspace(1).input.byteOffset, q.base + 2 * 2000 * 4);
  // filter()'s own arrays come from the same memory and leave workspaces alone.
  const kept = q.workspace(dax.length);
  kept.input.set(dax);
  q.filter(new Float32Array(50000).fill(3), 20);
  assertSameBits(kept.filter(20), g.expected, "after filter()");
});

test("bad lengths and periods, and a freed workspace, are refused with a clear message", () => {
  for (const length of [-1, 1.5, "3", null, undefined, 3n]) {
    assert.throws(() => workspace(length), { name: "TypeError", message: /non-negative integer/ });
  }
  assert.throws(() => workspace(MAX_LENGTH + 1), { name: "RangeError", message: /longer than/ });
  const ws = workspace(4);
  assert.throws(() => ws.filter(2.5), { name: "TypeError", message: /period must be an integer/ });
  assert.throws(() => ws.filter(2 ** 31), { name: "RangeError", message: /int32/ });
  ws.free();
  ws.free(); // twice is harmless
  assert.throws(() => ws.input, { message: /freed/ });
  assert.throws(() => ws.filter(20), { message: /freed/ });
  assert.equal(workspace(0).filter(20).length, 0);
});
