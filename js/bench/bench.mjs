// The JavaScript benchmark, as ratios measured in one run: the package in Node against the native
// library (loaded by a small C host, js/bench/native.c), and against the same filter written
// plainly in JavaScript with Math.exp and Math.cos; then how many periods from 1 to 10^6 give
// other coefficient bits in that plain version, against the independent model.
//
//   node js/bench/bench.mjs --package build/wasm/js/package --library build/linux/bin/libQuorvel.so
//     [--rounds 5] [--periods 1000000]
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { fromBits, walk } from "./common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const packageDir = path.resolve(option("--package", "build/wasm/js/package"));
const library = path.resolve(option("--library", "build/linux/bin/libQuorvel.so"));
const rounds = Number(option("--rounds", "5"));
const periodsChecked = Number(option("--periods", "1000000"));
for (const [what, file] of [["package", path.join(packageDir, "node.js")], ["library", library]]) {
  if (!existsSync(file)) throw new Error(`no ${what} at ${file}: build the wasm and linux presets first`);
}
const { filter, filterInPlace, workspace } = await import(pathToFileURL(path.join(packageDir, "node.js")).href);

// The native host, compiled here; the library it loads is the built one.
const work = mkdtempSync(path.join(tmpdir(), "quorvel-bench-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
const host = path.join(work, "native");
execFileSync("cc", ["-Wall", "-Werror", "-O2", "-std=c11", "-o", host, path.join(here, "native.c"), "-ldl"], { stdio: ["ignore", "inherit", "inherit"] });
const native = (n, calls, repeats, mode = "", period = 20) =>
  Number(execFileSync(host, [library, n, calls, repeats, period, ...(mode ? [mode] : [])].map(String),
    { encoding: "utf8" }).split(" ")[0]);

const EXPONENT = fromBits(0xc011c4d2, 0x3dfae25e);
const ANGLE_DEGREES = fromBits(0x406fd0a3, 0xd70a3d70);
const RADIANS_PER_DEGREE = fromBits(0x3f91df46, 0xa2506b91);

// The filter as a JavaScript user would write it from the formula.
function plainCoefficients(period) {
  const decay = Math.exp(EXPONENT / period);
  const angle = (ANGLE_DEGREES / period) * RADIANS_PER_DEGREE;
  const feedback1 = Math.cos(angle) * (2 * decay);
  const feedback2 = -(decay * decay);
  return [(1 - feedback1) - feedback2, feedback1, feedback2];
}
function plainFilter(input, period, output) {
  const [gain, feedback1, feedback2] = plainCoefficients(period);
  output[0] = input[0];
  output[1] = input[1];
  for (let i = 2; i < input.length; ++i) {
    output[i] = ((input[i] + input[i - 1]) * gain) / 2 + feedback1 * output[i - 1] + feedback2 * output[i - 2];
  }
  return output;
}

// The module's own export on arrays already in its memory: the filter without the copies.
const raw = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(path.join(packageDir, "Quorvel.wasm"))), {});

function best(fn, calls, repeats) {
  let min = Infinity;
  for (let r = 0; r < repeats; ++r) {
    const start = process.hrtime.bigint();
    for (let c = 0; c < calls; ++c) fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start) / calls);
  }
  return min;
}

const long = walk(1_000_000);
const short = walk(8);
const out = new Float32Array(long.length);
const outShort = new Float32Array(8);
const base = Math.ceil(raw.exports.__heap_base.value / 16) * 16;
raw.exports.memory.grow(Math.ceil((base + 8 * long.length) / 65536));
new Float32Array(raw.exports.memory.buffer, base, long.length).set(long);
const rawLong = () => raw.exports.Quorvel(base, 20, long.length, base + 4 * long.length);
// A period the native library runs as one serial chain on separate arrays too: it splits long
// series into independent chains only at periods up to a thousand, and only where it has SSE2.
const SERIAL = 5000;
const rawSerial = () => raw.exports.Quorvel(base, SERIAL, long.length, base + 4 * long.length);
const rawShort = () => raw.exports.Quorvel(base, 20, 8, base + 4 * long.length);
// Below 2^19 elements the native library does not ask for AVX2 and runs its 8 SSE2 chains, the
// module's method: the same comparison, lane for lane.
const MID = 2 ** 19 - 1;
const rawMid = () => raw.exports.Quorvel(base, 20, MID, base + 4 * long.length);
const mid = long.subarray(0, MID);
// The package's workspaces: the series already in the module's memory, no copies.
const ws = workspace(long.length);
ws.input.set(long);
const wsShort = workspace(8);
wsShort.input.set(short);

const results = {};
const record = (name, ns) => { results[name] = Math.min(results[name] ?? Infinity, ns); };
for (let round = 0; round < rounds; ++round) {
  record("native, 10^6", native(1_000_000, 1, 20));
  record("native in place, 10^6", native(1_000_000, 1, 20, "in-place"));
  record(`native, period ${SERIAL}, 10^6`, native(1_000_000, 1, 20, "", SERIAL));
  record(`module export, period ${SERIAL}, 10^6`, best(rawSerial, 1, 20));
  record("package filter(), 10^6", best(() => filter(long, 20), 1, 20));
  record("package filter() into an array, 10^6", best(() => filter(long, 20, out), 1, 20));
  record("package filterInPlace(), 10^6", best(() => filterInPlace(out, 20), 1, 20));
  record("module export, 10^6", best(rawLong, 1, 20));
  record("package workspace filter(), 10^6", best(() => ws.filter(20), 1, 20));
  record("native, 2^19 - 1", native(MID, 1, 20));
  record("module export, 2^19 - 1", best(rawMid, 1, 20));
  record("package filter() into an array, 2^19 - 1", best(() => filter(mid, 20, out.subarray(0, MID)), 1, 20));
  record("plain JavaScript, 10^6", best(() => plainFilter(long, 20, out), 1, 20));
  record("native, 8", native(8, 200_000, 10));
  record("native in place, 8", native(8, 200_000, 10, "in-place"));
  record("package filter(), 8", best(() => filter(short, 20), 200_000, 10));
  record("package filter() into an array, 8", best(() => filter(short, 20, outShort), 200_000, 10));
  record("package filterInPlace(), 8", best(() => filterInPlace(outShort, 20), 200_000, 10));
  record("module export, 8", best(rawShort, 200_000, 10));
  record("package workspace filter(), 8", best(() => wsShort.filter(20), 200_000, 10));
  record("plain JavaScript, 8", best(() => plainFilter(short, 20, outShort), 200_000, 10));
}

const perElement = (name, size = "10^6") => results[`${name}, ${size}`] / (size === "10^6" ? 1e6 : MID);
console.log(`Node ${process.version}, ${rounds} rounds, best of each; period 20 unless named\n`);
console.log("| | ns per element, 10^6 elements | ratio | ns per call, 8 elements | ratio | ratio to |");
console.log("|---|---:|---:|---:|---:|---|");
// In-place calls are measured against the native in-place call, the rest against separate arrays.
const rows = [["native", "native"], ["native in place", "native in place"], ["package filter()", "native"],
  ["package filter() into an array", "native"], ["package filterInPlace()", "native in place"],
  ["package workspace filter()", "native"], ["module export", "native"], ["plain JavaScript", "native"],
  [`native, period ${SERIAL}`, `native, period ${SERIAL}`], [`module export, period ${SERIAL}`, `native, period ${SERIAL}`]];
for (const [name, against] of rows) {
  const element = perElement(name);
  const call = results[`${name}, 8`];
  const perCall = call === undefined ? "| | |" : `| ${call.toFixed(1)} | ${(call / results[`${against}, 8`]).toFixed(3)} |`;
  console.log(`| ${name} | ${element.toFixed(3)} | ${(element / perElement(against)).toFixed(3)} ${perCall} ${against} |`);
}
// What a new array costs over an output array of the caller's, the same calls' figures above.
const fresh = (size) => results[`package filter(), ${size}`] / results[`package filter() into an array, ${size}`];
console.log(`\npackage filter() over filter() into an array: ${fresh("10^6").toFixed(3)} at 10^6 elements, ` +
  `${fresh(8).toFixed(3)} at 8`);
console.log(`\nAt 2^19 - 1 = ${MID} elements, where the native library runs 8 chains in SSE2:\n`);
console.log("| | ns per element | ratio |\n|---|---:|---:|");
for (const name of ["native", "module export", "package filter() into an array"]) {
  const element = perElement(name, "2^19 - 1");
  console.log(`| ${name} | ${element.toFixed(3)} | ${(element / perElement("native", "2^19 - 1")).toFixed(3)} |`);
}

// Coefficient bits: the plain version's Math.exp and Math.cos against the model's correctly
// rounded ones, for every period from 1 to N (the model's bits are computed once and kept).
const cache = path.join(work, "coefficients.bin");
const python = process.env.QUORVEL_PYTHON || "/usr/bin/python3";
execFileSync(python, [path.join(here, "coefficients.py"), String(periodsChecked), cache]);
const model = new BigUint64Array(readFileSync(cache).buffer.slice(0));
const bits = new BigUint64Array(new Float64Array(3).buffer);
const view = new Float64Array(bits.buffer);
let differ = 0;
const examples = [];
for (let p = 1; p <= periodsChecked; ++p) {
  view.set(plainCoefficients(p));
  const k = 3 * (p - 1);
  if (bits[0] !== model[k] || bits[1] !== model[k + 1] || bits[2] !== model[k + 2]) {
    ++differ;
    if (examples.length < 5) examples.push(p);
  }
}
console.log(`\nplain JavaScript: ${differ} of ${periodsChecked} periods give other coefficient bits ` +
  `than the model (first: ${examples.join(", ")})`);
