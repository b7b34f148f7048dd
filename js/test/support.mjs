// What the package's tests share: the package under test (the one CMake assembled, not the
// sources), and the golden vectors and fixtures read from the same generated tables the native
// tests compile, so every build is held to the same expected bits of the independent model.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest --preset wasm`);
  return value;
}

export const packageDir = required("QUORVEL_PACKAGE");
export const sourceDir = required("QUORVEL_SOURCE");
// Node's entry point; the browser's (index.js) is the chart test's.
export const quorvel = await import(pathToFileURL(path.join(packageDir, "node.js")).href);

const generated = path.join(sourceDir, "tests/support/generated");

function words(text) {
  return [...text.matchAll(/0x([0-9A-Fa-f]+)/g)].map((m) => Number.parseInt(m[1], 16));
}

// An int32 as the generator writes it: a decimal, or "-2147483647 - 1" for the minimum.
function int32(text) {
  const t = text.trim();
  return t === "-2147483647 - 1" ? -2147483648 : Number.parseInt(t, 10);
}

function arrays(text) {
  const out = new Map();
  for (const m of text.matchAll(/constexpr std::uint32_t (\w+)\[(\d+)\] = \{([^}]*)\};/g)) {
    const values = words(m[3]);
    assert.equal(values.length, Number(m[2]), `${m[1]}: length`);
    out.set(m[1], Uint32Array.from(values));
  }
  return out;
}

// golden.inc: kCaseTable rows {"series", kInput_x, period, count, in_place, math_sensitive, kExpected_n}.
export function goldenCases() {
  const text = readFileSync(path.join(generated, "golden.inc"), "utf8");
  const data = arrays(text);
  const table = text.slice(text.indexOf("constexpr Case kCaseTable[]"));
  const row = /\{"(\w+)", (\w+), (-?\d+(?: - 1)?), (\d+), (true|false), (true|false), (\w+)\}/g;
  const cases = [...table.matchAll(row)].map((m) => ({
    series: m[1],
    input: data.get(m[2]),
    period: int32(m[3]),
    count: Number(m[4]),
    inPlace: m[5] === "true",
    expected: data.get(m[7]),
  }));
  // Every row read, so that a change of format cannot leave the tests with nothing to check.
  assert.equal(cases.length, table.split("\n").filter((l) => l.startsWith('    {"')).length);
  for (const c of cases) {
    assert.ok(c.input && c.expected, `golden.inc: arrays of ${c.series} at ${c.period}`);
    assert.ok(c.input.length >= c.count && c.expected.length === c.count);
  }
  return cases;
}

// fixtures.inc: {"name", Recursion::k.., period, count, {input}, {expected}, {wrong}, ...}.
export function fixtures() {
  const text = readFileSync(path.join(generated, "fixtures.inc"), "utf8");
  const row = /\{"(\w+)", Recursion::\w+, (-?\d+), (\d+),\s*\{([^}]*)\},\s*\{([^}]*)\},\s*\{([^}]*)\}/g;
  const rows = text.split("\n").filter((l) => l.startsWith('    {"')).length;
  const found = [...text.matchAll(row)];
  assert.equal(found.length, rows, "fixtures.inc: every row read");
  return found.map((m) => {
    const count = Number(m[3]);
    return {
      name: m[1],
      period: Number(m[2]),
      input: Uint32Array.from(words(m[4]).slice(0, count)),
      expected: Uint32Array.from(words(m[5]).slice(0, count)),
      wrong: Uint32Array.from(words(m[6]).slice(0, count)),
    };
  });
}

export function find(cases, series, period) {
  const c = cases.find((g) => !g.inPlace && g.series === series && g.period === period);
  assert.ok(c, `no golden case for ${series} at period ${period}`);
  return c;
}

export const bitsOf = (floats) => new Uint32Array(floats.buffer, floats.byteOffset, floats.length);
export const floatsOf = (bits) => new Float32Array(Uint32Array.from(bits).buffer);
export const isNanBits = (b) => (b & 0x7f800000) === 0x7f800000 && (b & 0x007fffff) !== 0;
const hex = (b) => `0x${b.toString(16).toUpperCase().padStart(8, "0")}`;

// Bits compared as the native tests compare them: exactly, except that from element 2 on any NaN
// matches any NaN (the definition says only "NaN"; the payload is the hardware's).
export function assertSameBits(actual, expected, what) {
  const got = bitsOf(actual);
  assert.equal(got.length, expected.length, `${what}: length`);
  const wrong = [];
  for (let i = 0; i < got.length; ++i) {
    const same = got[i] === expected[i] || (i >= 2 && isNanBits(got[i]) && isNanBits(expected[i]));
    if (!same) wrong.push(`index ${i}: expected ${hex(expected[i])}, actual ${hex(got[i])}`);
  }
  if (wrong.length > 0) {
    assert.fail(`${what}: ${wrong.length} of ${got.length} elements differ\n  ${wrong.slice(0, 4).join("\n  ")}\n` +
      "  (expected bits come from generators/golden.py and generators/fixtures.py)");
  }
}
