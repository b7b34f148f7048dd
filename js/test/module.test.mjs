// The built module: what it needs from a host and what it offers, and its size budget.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { packageDir, sourceDir } from "./support.mjs";

const file = path.join(packageDir, "Quorvel.wasm");

// The stream library's functions, as the native library's version script lists them.
const streamFunctions = [...readFileSync(path.join(sourceDir, "src/QuorvelStream.map"), "utf8")
  .matchAll(/^ +(quorvel_stream_[a-z_]+);$/gm)].map((m) => m[1]);

test("imports nothing; exports the filter, the stream functions, its memory and where free memory begins", () => {
  const module = new WebAssembly.Module(readFileSync(file));
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const exports = WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort();
  assert.equal(streamFunctions.length, 19);
  const expected = ["function Quorvel", ...streamFunctions.map((f) => `function ${f}`), "global __heap_base", "memory memory"];
  assert.deepEqual(exports, expected.sort());
  const { exports: instance } = new WebAssembly.Instance(module, {});
  assert.equal(instance.Quorvel.length, 4);
  // Each with the header's number of arguments.
  const arity = { message: 1, init: 2, push: 4, peek: 3, amend: 3, period: 1, count: 1, save: 2, load: 3,
    bank_size: 1, bank_init: 4, bank_from_streams: 4, bank_get: 3, bank_push: 3, bank_push_double: 3,
    bank_peek: 3, bank_amend: 3,
    bank_streams: 1, bank_count: 1 };
  for (const f of streamFunctions) assert.equal(instance[f].length, arity[f.slice("quorvel_stream_".length)], f);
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
