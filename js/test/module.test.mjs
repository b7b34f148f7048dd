// The built module: what it needs from a host and what it offers, and its size budget.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { packageDir } from "./support.mjs";

const file = path.join(packageDir, "Quorvel.wasm");

test("imports nothing; exports the filter, its memory and where free memory begins", () => {
  const module = new WebAssembly.Module(readFileSync(file));
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const exports = WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort();
  assert.deepEqual(exports, ["function Quorvel", "global __heap_base", "memory memory"]);
  const { exports: instance } = new WebAssembly.Instance(module, {});
  assert.equal(instance.Quorvel.length, 4);
  // The memory grows to wasm32's 4 GiB and no further: the package's length limits assume it.
  const { memory } = instance;
  memory.grow(65536 - memory.buffer.byteLength / 65536);
  assert.equal(memory.buffer.byteLength, 2 ** 32);
  assert.throws(() => memory.grow(1), RangeError);
});

test("within its size budget", () => {
  const budget = Number(process.env.QUORVEL_WASM_BUDGET);
  assert.ok(budget > 0, "QUORVEL_WASM_BUDGET is not set");
  const size = statSync(file).size;
  assert.ok(size <= budget, `Quorvel.wasm is ${size} bytes, over the budget of ${budget}`);
});
