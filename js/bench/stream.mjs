// The package's streams, as ratios measured in one run: Stream.push of one number against the
// recursion's step written plainly in JavaScript (one Math.fround per value, no exactness), and
// the two baselines a live chart would otherwise use: filtering the whole history again on every
// tick with filter(), and a bank's push per stream.
//
//   node js/bench/stream.mjs --package build/wasm/js/package [--rounds 7] [--values 1000000]
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { fromBits, walk } from "./common.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const packageDir = path.resolve(option("--package", "build/wasm/js/package"));
const rounds = Number(option("--rounds", "7"));
const values = Number(option("--values", "1000000"));
if (!existsSync(path.join(packageDir, "node.js"))) throw new Error(`no package at ${packageDir}: build the wasm preset first`);
const { filter, Stream, StreamBank } = await import(pathToFileURL(path.join(packageDir, "node.js")).href);

// The step as a JavaScript user would write it, with the coefficients from Math.exp and Math.cos
// (bench.mjs counts the periods where those give other bits); the copies of elements 0 and 1 kept.
class PlainStream {
  constructor(period) {
    const decay = Math.exp(fromBits(0xc011c4d2, 0x3dfae25e) / period);
    const angle = (fromBits(0x406fd0a3, 0xd70a3d70) / period) * fromBits(0x3f91df46, 0xa2506b91);
    this.f1 = Math.cos(angle) * (2 * decay);
    this.f2 = -(decay * decay);
    this.hg = ((1 - this.f1) - this.f2) / 2;
    this.count = 0;
    this.x1 = 0;
    this.y1 = 0;
    this.y2 = 0;
  }

  push(x) {
    const y = this.count < 2 ? x : Math.fround(this.hg * (x + this.x1) + this.f1 * this.y1 + this.f2 * this.y2);
    this.x1 = x;
    this.y2 = this.y1;
    this.y1 = y;
    this.count += 1;
    return y;
  }
}

function best(fn, repeats) {
  let min = Infinity;
  for (let r = 0; r < repeats; ++r) {
    const start = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start));
  }
  return min;
}

const series = walk(values);
let sink = 0;
// ns per value pushed, one number at a time; two loops, so that neither call site sees the other
// class.
const pushStream = () => {
  const s = new Stream(20);
  let sum = 0; // a local: a module-level sum would box a number per value
  for (let i = 0; i < series.length; ++i) sum += s.push(series[i]);
  s.free();
  sink += sum;
};
// The module's export on a state and a value cell already in its memory: what a push costs
// without the package's checks, the floor for Stream.push(number).
const raw = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(path.join(packageDir, "Quorvel.wasm"))), {});
const rawBase = Math.ceil(raw.exports.__heap_base.value / 16) * 16;
raw.exports.memory.grow(1);
const rawHeap = new Float32Array(raw.exports.memory.buffer);
const rawCell = rawBase + 64;
const pushRaw = () => {
  const { quorvel_stream_init: init, quorvel_stream_push: push } = raw.exports;
  init(rawBase, 20);
  let sum = 0;
  for (let i = 0; i < series.length; ++i) {
    rawHeap[rawCell / 4] = series[i];
    push(rawBase, rawCell, 1, rawCell + 4);
    sum += rawHeap[rawCell / 4 + 1];
  }
  sink += sum;
};
const pushPlain = () => {
  const s = new PlainStream(20);
  let sum = 0;
  for (let i = 0; i < series.length; ++i) sum += s.push(series[i]);
  sink += sum;
};
// Refiltering the history on every tick, at a few history lengths: ns per tick.
const HISTORIES = [200, 2000, 20000];
const out = new Float32Array(HISTORIES.at(-1));
const refilter = (n, ticks) => () => {
  for (let t = 0; t < ticks; ++t) sink += filter(series.subarray(t, t + n), 20, out.subarray(0, n))[n - 1];
};
// A bank of 64 streams: ns per stream per tick.
const STREAMS = 64;
const TICKS = Math.floor(values / STREAMS);
const rows = new Float32Array(STREAMS);
const bankOut = new Float32Array(STREAMS);
const pushBank = () => {
  const bank = new StreamBank(Array.from({ length: STREAMS }, (_, i) => 10 + i));
  for (let t = 0; t < TICKS; ++t) {
    rows.set(series.subarray(t * STREAMS, (t + 1) * STREAMS));
    sink += bank.push(rows, bankOut)[0];
  }
  bank.free();
};

const results = {};
const record = (name, ns) => {
  results[name] = Math.min(results[name] ?? Infinity, ns);
};
for (let round = 0; round < rounds; ++round) {
  record("Stream.push(number)", best(pushStream, 3) / values);
  record("plain JavaScript step", best(pushPlain, 3) / values);
  record("module export quorvel_stream_push, one value", best(pushRaw, 3) / values);
  record(`StreamBank.push, ${STREAMS} streams`, best(pushBank, 3) / (TICKS * STREAMS));
  for (const n of HISTORIES) {
    const ticks = Math.max(20, Math.floor(2e6 / n));
    record(`filter() of the last ${n} values, per tick`, best(refilter(n, ticks), 3) / ticks);
  }
}

const plain = results["plain JavaScript step"];
console.log(`Node ${process.version}, ${rounds} rounds of 3, best of each; period 20, ${values} values\n`);
console.log("| | ns per value | ratio to the plain step |\n|---|---:|---:|");
for (const [name, ns] of Object.entries(results)) {
  console.log(`| ${name} | ${ns.toFixed(2)} | ${(ns / plain).toFixed(2)} |`);
}
const ratio = results["Stream.push(number)"] / plain;
console.log(`\nStream.push(number) / plain step: ${ratio.toFixed(2)} (goal 2.00 or less: ${ratio <= 2 ? "met" : "missed"})`);
if (Number.isNaN(sink)) console.log("(sink)");
