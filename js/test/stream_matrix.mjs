// The WebAssembly side of the stream interchange matrix (docs/stream-interchange.md): every case
// of <work>/cases saved or loaded through the package's Stream under Node, in pieces of other
// sizes and forms than the C side's. <build> is the folder stream.matrix.build.wasm builds the
// module into, with the package's Node entry point in <build>/js/package:
//
//   node stream_matrix.mjs <build> save <work> <name>
//   node stream_matrix.mjs <build> load <work> <name> <saver>
//
// Exits 77 (a skip) when the module was not built, with the reason the build left.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const SKIP = 77;
const [build, mode, work, name, saver] = process.argv.slice(2);
if (!((mode === "save" && saver === undefined && name) || (mode === "load" && saver))) {
  console.error("usage: node stream_matrix.mjs <build> save <work> <name> | load <work> <name> <saver>");
  process.exit(2);
}
const entry = path.resolve(build, "js", "package", "node.js");
if (!existsSync(entry)) {
  const reason = path.join(build, "not-built.txt");
  const why = existsSync(reason) ? readFileSync(reason, "utf8").trim() : "stream.matrix.build.wasm has not built it";
  console.log(`stream_matrix.mjs: SKIPPED: no ${entry}: ${why}`);
  process.exit(SKIP);
}
const { Stream } = await import(pathToFileURL(entry).href);

// (period, prefix, input as a Float32Array) of a case file.
function readCase(file) {
  const fields = new Map();
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const space = line.indexOf(" ");
    fields.set(space < 0 ? line : line.slice(0, space), space < 0 ? "" : line.slice(space + 1));
  }
  const words = fields.get("input")?.split(",") ?? [];
  const bits = Uint32Array.from(words, (word) => parseInt(word, 16));
  const period = Number(fields.get("period")), prefix = Number(fields.get("prefix"));
  if (words.length === 0 || words.some((word) => !/^[0-9A-F]{8}$/.test(word)) || !Number.isInteger(period) ||
      !Number.isInteger(prefix) || prefix < 0 || prefix > bits.length) {
    throw new Error(`${file}: not a case file`);
  }
  return { period, prefix, input: new Float32Array(bits.buffer) };
}

// A small generator of its own, seeded per case, so that every run splits alike.
function randomOf(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) % n;
  };
}

// input[from .. to-1] pushed in pieces of 0 to 4 values and now and then long ones, in each form
// push takes: a number, an array of numbers, a Float32Array into a new array or into a given
// one, and in place (the output array is the input); the outputs into output[from .. to-1].
function push(stream, input, from, to, output, random) {
  while (from < to) {
    const size = Math.min(to - from, random(7) === 0 ? random(800) : random(5));
    const piece = input.subarray(from, from + size);
    const into = output.subarray(from, from + size);
    const form = random(5);
    if (size === 1 && form === 0) {
      into[0] = stream.push(piece[0]);
    } else if (form === 1) {
      into.set(stream.push(Array.from(piece)));
    } else if (form === 2) {
      into.set(stream.push(piece));
    } else if (form === 3) {
      stream.push(piece, into);
    } else {
      into.set(piece);
      stream.push(into, into);
    }
    from += size;
  }
}

function writeOutputs(file, values) {
  const words = Array.from(new Uint32Array(values.buffer, values.byteOffset, values.length),
                           (b) => b.toString(16).toUpperCase().padStart(8, "0"));
  writeFileSync(file, words.length ? `outputs ${words.join(",")}\n` : "outputs\n");
}

const cases = readFileSync(path.join(work, "cases", "index.txt"), "utf8").split("\n").filter((line) => line !== "");
for (const id of cases) {
  const { period, prefix, input } = readCase(path.join(work, "cases", `${id}.txt`));
  const output = new Float32Array(input.length);
  const random = randomOf(period * 7919 + prefix + 1);
  let stream;
  if (mode === "save") {
    stream = new Stream(period);
    push(stream, input, 0, prefix, output, random);
    writeFileSync(path.join(work, "saved", name, `${id}.image`), stream.save());
    push(stream, input, prefix, input.length, output, random);
    writeOutputs(path.join(work, "saved", name, `${id}.out`), output);
  } else {
    // A refused image throws, with the library's sentence, and the run fails.
    stream = Stream.load(new Uint8Array(readFileSync(path.join(work, "saved", saver, `${id}.image`))));
    push(stream, input, prefix, input.length, output, random);
    writeOutputs(path.join(work, "loaded", name, saver, `${id}.out`), output.subarray(prefix));
  }
  stream.free();
}
console.log(`matrix ${mode}: ${cases.length} cases as ${name}${mode === "load" ? ` from ${saver}` : ""}, the module in ${path.dirname(entry)}`);
