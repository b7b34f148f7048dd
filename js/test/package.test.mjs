// The tarball npm pack made, as a user gets it: installed into an empty project, imported by name
// from JavaScript, and type-checked from TypeScript against its declarations.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const tarball = process.env.QUORVEL_TARBALL;
const here = path.dirname(fileURLToPath(import.meta.url));
const source = process.env.QUORVEL_SOURCE;

test("npm pack's tarball installs into an empty project and works there", (t) => {
  assert.ok(tarball, "QUORVEL_TARBALL is not set");
  const project = mkdtempSync(path.join(tmpdir(), "quorvel-consumer-"));
  t.after(() => rmSync(project, { recursive: true, force: true }));
  const npm = (...args) => execFileSync("npm", args, { cwd: project, encoding: "utf8" });
  writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "consumer", private: true, type: "module" }));
  npm("install", "--offline", "--no-audit", "--no-fund", tarball);

  const installed = path.join(project, "node_modules/quorvel");
  const manifest = JSON.parse(readFileSync(path.join(installed, "package.json"), "utf8"));
  const cmake = readFileSync(path.join(source, "CMakeLists.txt"), "utf8");
  assert.equal(manifest.version, /project\(Quorvel VERSION ([0-9.]+)/.exec(cmake)[1]);
  assert.deepEqual(manifest.dependencies ?? {}, {});
  assert.deepEqual(Object.keys(JSON.parse(npm("ls", "--all", "--json")).dependencies), ["quorvel"]);

  // The README's six values, from a script in the consumer project that imports the package by name.
  writeFileSync(path.join(project, "use.mjs"), `
import { filter } from "quorvel";
const out = filter([100, 101.5, 101, 102.25, 103, 102.5], 20);
console.log(Array.from(out, (x) => Number(x.toPrecision(9))).join(" "));`);
  const printed = execFileSync(process.execPath, ["use.mjs"], { cwd: project, encoding: "utf8" });
  assert.equal(printed.trim(), "100 101.5 102.44223 102.981934 103.299858 103.460304");
  writeFileSync(path.join(project, "stream.mjs"), `
import { Stream } from "quorvel";
const s = new Stream(20);
console.log([100, 101.5, 101, 102.25, 103, 102.5].map((x) => Number(s.push(x).toPrecision(9))).join(" "));`);
  assert.equal(execFileSync(process.execPath, ["stream.mjs"], { cwd: project, encoding: "utf8" }).trim(), printed.trim());

  // require() is refused in words that say what to write instead.
  const required = spawnSync(process.execPath, ["-e", 'require("quorvel")'], { cwd: project, encoding: "utf8" });
  assert.notEqual(required.status, 0);
  assert.match(required.stderr, /quorvel is an ES module and cannot be loaded with require\(\): .*await import\("quorvel"\)/);

  // The README's JavaScript example, as it stands there, prints what its C example prints.
  const readme = readFileSync(path.join(source, "README.md"), "utf8");
  const section = readme.slice(readme.indexOf("## Calling it from JavaScript"));
  const example = /```js\n([\s\S]*?)```/.exec(section)[1];
  const shown = /## Calling it from C\n[\s\S]*?```text\n([\s\S]*?)```/.exec(readme)[1];
  writeFileSync(path.join(project, "readme.mjs"), example);
  assert.equal(execFileSync(process.execPath, ["readme.mjs"], { cwd: project, encoding: "utf8" }), shown);

  // docs/javascript.md's example of live series prints what the page shows.
  const docs = readFileSync(path.join(source, "docs/javascript.md"), "utf8");
  const live = docs.slice(docs.indexOf("### Live series"));
  const [, liveExample, liveShown] = /```js\n([\s\S]*?)```[\s\S]*?```text\n([\s\S]*?)```/.exec(live);
  writeFileSync(path.join(project, "live.mjs"), liveExample);
  assert.equal(execFileSync(process.execPath, ["live.mjs"], { cwd: project, encoding: "utf8" }), liveShown);

  // The declarations: right use compiles, wrong use is refused.
  const tsc = path.join(here, "../node_modules/typescript/bin/tsc");
  const check = (code) => {
    writeFileSync(path.join(project, "use.ts"), code);
    try {
      execFileSync(process.execPath, [tsc, "--noEmit", "--strict", "--module", "nodenext", "--target", "es2022",
        "--moduleResolution", "nodenext", "use.ts"], { cwd: project, encoding: "utf8" });
      return "";
    } catch (e) {
      return e.stdout || String(e);
    }
  };
  assert.equal(check(`import { filter, filterInPlace, MAX_LENGTH, workspace, type Workspace } from "quorvel";
const a: Float32Array = filter([1, 2, 3], 20);
const b: Float32Array = filter(new Float64Array(4), 7n);
const c: Float32Array = filterInPlace(new Float32Array(4), 3);
const d: Float32Array = filter([1, 2, 3, 4], 3, new Float32Array(4));
const n: number = MAX_LENGTH;
const w: Workspace = workspace(4);
w.input.set([1, 2, 3, 4]);
const e: Float32Array = w.filter(20);
w.free();
export { a, b, c, d, e, n };
`), "");
  assert.equal(check(`import { Stream, StreamBank } from "quorvel";
const s = new Stream(20);
const y: number = s.push(101.5);
const ys: Float32Array = s.push([1, 2, 3]);
const into: Float32Array = s.push(new Float64Array(2), new Float32Array(2));
const p: number = s.peek(3) + s.amend(4) + s.period + s.count;
const image: Uint8Array = s.save();
const t: Stream = Stream.load(image);
const bank = new StreamBank([20, 30n]);
const row: Float32Array = bank.push([1, 2]);
const both: StreamBank = StreamBank.fromStreams([s, t]);
const n: number = bank.length + bank.count + bank.peek([1, 2]).length + bank.amend([1, 2]).length;
const first: Stream = bank.stream(0);
for (const x of [s, t, first]) x.free();
bank.free();
both.free();
export { y, ys, into, p, row, n };
`), "");
  assert.match(check(`import { Stream } from "quorvel";\nconst y: number = new Stream(20).push([1, 2]);\n`), /error TS2322/);
  assert.match(check(`import { Stream } from "quorvel";\nnew Stream(20).peek([1]);\n`), /error TS2345/);
  assert.match(check(`import { Stream } from "quorvel";\nnew Stream(20).count = 3;\n`), /error TS2540/);
  assert.match(check(`import { Stream } from "quorvel";\nStream.load([1, 2, 3]);\n`), /error TS2345/);
  assert.match(check(`import { StreamBank } from "quorvel";\nnew StreamBank(["20"]);\n`), /error TS2322|error TS2345/);
  assert.match(check(`import { workspace } from "quorvel";\nworkspace(4).output = new Float32Array(4);\n`), /error TS2540/);
  assert.match(check(`import { filterInPlace } from "quorvel";\nfilterInPlace([1, 2, 3], 20);\n`), /error TS2345/);
  assert.match(check(`import { filter } from "quorvel";\nfilter([1, 2, 3], "20");\n`), /error TS2345/);
  assert.match(check(`import { filter } from "quorvel";\nfilter([1, 2, 3], 20, [0, 0, 0]);\n`), /error TS2345/);
});
