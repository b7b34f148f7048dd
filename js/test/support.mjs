// What the package's tests share: the package under test (the one CMake assembled, not the
// sources), and the golden vectors and fixtures read from the same plain-text tables that the
// native, Python and C# tests read, so every build is held to the same expected bits of the
// independent model.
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

// The plain-text tables of tests/support/generated (the format is described at the top of each
// file): a Map of table name to { declared, fields, records }, each record an object of its
// fields' text. A file that does not follow the format throws, naming the line.
export function readTables(file) {
  const lines = readFileSync(path.join(generated, file), "utf8").split("\n");
  if (lines.at(-1) === "") lines.pop();
  const tables = new Map();
  let current = null;
  const complete = () => {
    if (current && current.records.length !== current.declared) {
      throw new Error(`${file}: table ${current.name} declares ${current.declared} records but holds ${current.records.length}`);
    }
  };
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i];
    const where = `${file}:${i + 1}`;
    if (line === "" || line.startsWith("#")) continue;
    const words = line.split(" ");
    if (words[0] === "table") {
      complete();
      if (words.length !== 3 || !/^[0-9]+$/.test(words[2])) throw new Error(`${where}: not "table <name> <records>"`);
      if (tables.has(words[1])) throw new Error(`${where}: a second table ${words[1]}`);
      if (!lines[i + 1]?.startsWith("fields ")) throw new Error(`${where}: no fields line after the table line`);
      current = { name: words[1], declared: Number(words[2]), fields: lines[++i].slice(7).split(" "), records: [] };
      tables.set(current.name, current);
      continue;
    }
    if (!current) throw new Error(`${where}: a record before the first table line`);
    if (words.length !== current.fields.length || words.includes("")) {
      throw new Error(`${where}: ${words.length} fields where the table has ${current.fields.length}`);
    }
    current.records.push(Object.fromEntries(current.fields.map((f, k) => [f, words[k]])));
  }
  complete();
  return tables;
}

function int32(text) {
  const v = Number(text);
  if (!/^-?[0-9]+$/.test(text) || v !== (v | 0)) throw new Error(`${text}: not an int32`);
  return v;
}

function flag(text) {
  if (text !== "0" && text !== "1") throw new Error(`${text}: not a flag`);
  return text === "1";
}

function bits32(list) {
  return Uint32Array.from(list.split(","), (w) => {
    if (!/^[0-9A-F]{8}$/.test(w)) throw new Error(`${w}: not 8 hex digits`);
    return Number.parseInt(w, 16);
  });
}

// The vectors generators/golden.py writes and the fixtures generators/fixtures.py finds; they
// change only with those scripts' lists of cases.
export const knownGoldenVectors = 589;
export const knownFixtures = 33;

// golden.txt's golden table, as { series, input, period, count, inPlace, mathSensitive,
// expected }; its declared count is the array's declared property.
export function goldenCases() {
  const table = readTables("golden.txt").get("golden");
  assert.ok(table, "golden.txt: no golden table");
  const cases = table.records.map((r) => {
    const c = {
      series: r.series,
      input: bits32(r.input),
      period: int32(r.period),
      count: int32(r.count),
      inPlace: flag(r.in_place),
      mathSensitive: flag(r.math_sensitive),
      expected: bits32(r.expected),
    };
    assert.ok(c.input.length === c.count && c.expected.length === c.count,
      `golden.txt: count, input and expected of ${c.series} at ${c.period} disagree`);
    return c;
  });
  cases.declared = table.declared;
  return cases;
}

// fixtures.txt's fixtures table, as { name, variant (the wrong recursion), period, input, expected,
// wrong (the wrong evaluation's output) }; its
// declared count is the array's declared property.
export function fixtures() {
  const table = readTables("fixtures.txt").get("fixtures");
  assert.ok(table, "fixtures.txt: no fixtures table");
  const all = table.records.map((r) => {
    const f = {
      name: r.name,
      variant: r.wrong,
      period: int32(r.period),
      input: bits32(r.input),
      expected: bits32(r.expected),
      wrong: bits32(r.wrong_output),
    };
    const count = int32(r.count);
    assert.ok(f.input.length === count && f.expected.length === count && f.wrong.length === count,
      `fixtures.txt: count and lists of ${f.name} disagree`);
    return f;
  });
  all.declared = table.declared;
  return all;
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

// The cases generators/input_cases.py writes; they change only with its lists of cases.
export const knownValueCases = 32;
export const knownPeriodCases = 10;

const none = (text, parse) => (text === "-" ? null : parse(text));
const float64 = (text) => {
  if (!/^[0-9A-F]{16}$/.test(text)) throw new Error(`${text}: not 16 hex digits`);
  return new Float64Array(BigUint64Array.of(BigInt(`0x${text}`)).buffer)[0];
};

// input_cases.txt's two tables: { values, periods }, each an array with its declared count as the
// declared property. A value is { name, value (the host's number, null for none), outcome, bits
// (null for none) }; a period { name, integer (a BigInt, null for none), number (null for none),
// outcome, input, expected (bit arrays, null for none) }.
export function inputCases() {
  const tables = readTables("input_cases.txt");
  const values = tables.get("values").records.map((r) => ({
    name: r.name,
    value: none(r.value, float64),
    outcome: r.outcome,
    bits: none(r.bits, (t) => bits32(t)[0]),
  }));
  values.declared = tables.get("values").declared;
  const periods = tables.get("periods").records.map((r) => ({
    name: r.name,
    integer: none(r.integer, (t) => {
      if (!/^-?[0-9]+$/.test(t)) throw new Error(`${t}: not an integer`);
      return BigInt(t);
    }),
    number: none(r.number, float64),
    outcome: r.outcome,
    input: none(r.input, bits32),
    expected: none(r.expected, bits32),
  }));
  periods.declared = tables.get("periods").declared;
  return { values, periods };
}
