// The chart page in real browsers: Debian's Chromium and Firefox ESR, headless, driven by
// puppeteer-core, the page served from 127.0.0.1 by this test. The series the page computed must be the golden bits
// (the first 200 closes) and the model's (all of them), before and after the period is changed
// through the page's own control, and again through a stream and a bank. A screenshot is saved for
// people to look at. A bundled app gets the same bits.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";

import { build } from "esbuild";
import puppeteer from "puppeteer-core";

import { serve } from "../tools/serve.mjs";
import { assertSameBits, find, floatsOf, goldenCases, packageDir, sourceDir } from "./support.mjs";

const cases = goldenCases();
// Two engines: Chromium's V8 and Firefox's SpiderMonkey compile the module each their own way.
const browsers = {
  chromium: {
    executablePath: process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium",
    // Chromium's sandbox cannot start as root; an ordinary user keeps it.
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  },
  firefox: { browser: "firefox", executablePath: process.env.QUORVEL_FIREFOX || "/usr/bin/firefox-esr" },
};
const screenshot = process.env.QUORVEL_SCREENSHOT;

// The model's output bits for the whole DAX column at each period, read from the CSV as the
// golden generator reads it, and for the column repeated, long enough for the module's chains.
const TILES = 6;
function modelBits(periods) {
  const script = `
TILES = ${TILES}
import csv, json, sys
import numpy as np
sys.path.insert(0, ${JSON.stringify(path.join(sourceDir, "generators"))})
import model
with open(${JSON.stringify(path.join(sourceDir, "data/eu-stock-markets.csv"))}) as f:
    closes = [model.bits32(np.float32(float(r["DAX"]))) for r in csv.DictReader(f)]
print(json.dumps({"closes": closes, "tiled": model.filter_bits(closes * TILES, 20),
                  **{str(p): model.filter_bits(closes, p) for p in ${JSON.stringify(periods)}}}))`;
  const python = process.env.QUORVEL_PYTHON || "/usr/bin/python3";
  return JSON.parse(execFileSync(python, ["-c", script], { encoding: "utf8", maxBuffer: 1 << 26 }));
}

async function openBrowser(t, name = "chromium") {
  const browser = await puppeteer.launch({ ...browsers[name], headless: true });
  t.after(() => browser.close());
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  return { page, errors };
}

const expected = modelBits([20, 100]);

for (const name of Object.keys(browsers)) test(`the chart computes the golden bits in ${name}, before and after a change of period`, async (t) => {
  const { server, url } = await serve({ port: 0, packageDir });
  t.after(() => server.close());
  const { page, errors } = await openBrowser(t, name);
  await page.setViewport({ width: 1060, height: 640 });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.quorvelChart?.updates > 0, { timeout: 10000 });

  const read = () => page.evaluate(() => {
    const s = window.quorvelChart;
    const bits = (a) => Array.from(new Uint32Array(a.buffer, a.byteOffset, a.length));
    return { period: s.period, closes: bits(s.closes), filtered: bits(s.filtered) };
  });
  const check = (shown, period) => {
    assert.equal(shown.period, period);
    const golden = find(cases, "dax", period);
    assertSameBits(floatsOf(shown.closes.slice(0, golden.count)), golden.input.subarray(0, golden.count), "closes");
    assertSameBits(floatsOf(shown.filtered.slice(0, golden.count)), golden.expected, `golden, period ${period}`);
    assertSameBits(floatsOf(shown.filtered), Uint32Array.from(expected[String(period)]), `model, period ${period}`);
  };

  const first = await read();
  assert.equal(first.closes.length, expected.closes.length);
  check(first, 20);

  // A user types a new period into the field and leaves it.
  await page.focus("#period");
  await page.$eval("#period", (field) => field.select());
  await page.keyboard.type("100");
  await page.keyboard.press("Tab");
  await page.waitForFunction(() => window.quorvelChart.period === 100, { timeout: 5000 });
  check(await read(), 100);
  assert.match(await page.$eval("#status", (e) => e.textContent), /period 100/);

  // A series long enough that the module runs it as chains, in this engine's SIMD.
  const tiled = await page.evaluate(async (tiles) => {
    const { filter } = await import("./quorvel/index.js");
    const closes = window.quorvelChart.closes;
    const series = new Float32Array(tiles * closes.length);
    for (let k = 0; k < tiles; ++k) series.set(closes, k * closes.length);
    return Array.from(new Uint32Array(filter(series, 20).buffer));
  }, TILES);
  assertSameBits(floatsOf(tiled), Uint32Array.from(expected.tiled), `the DAX column ${TILES} times, period 20`);

  // The closes as a live series in this engine: one number at a time, then the rest as a block
  // through a saved and loaded image, and a bank of two streams at the periods above.
  const live = await page.evaluate(async () => {
    const { Stream, StreamBank } = await import("./quorvel/index.js");
    const closes = window.quorvelChart.closes;
    const stream = new Stream(20);
    const out = new Float32Array(closes.length);
    for (let i = 0; i < 100; ++i) out[i] = stream.push(closes[i]);
    const loaded = Stream.load(stream.save());
    stream.free();
    out.set(loaded.push(closes.subarray(100)), 100);
    const bank = new StreamBank([20, 100]);
    const rows = [new Float32Array(closes.length), new Float32Array(closes.length)];
    for (let i = 0; i < closes.length; ++i) {
      const row = bank.push([closes[i], closes[i]]);
      rows[0][i] = row[0];
      rows[1][i] = row[1];
    }
    const bits = (a) => Array.from(new Uint32Array(a.buffer));
    return { stream: bits(out), bank: rows.map(bits) };
  });
  assertSameBits(floatsOf(live.stream), Uint32Array.from(expected["20"]), "a stream, period 20");
  assertSameBits(floatsOf(live.bank[0]), Uint32Array.from(expected["20"]), "a bank, period 20");
  assertSameBits(floatsOf(live.bank[1]), Uint32Array.from(expected["100"]), "a bank, period 100");

  if (screenshot && name === "chromium") await page.screenshot({ path: screenshot });
  assert.deepEqual(errors, []);
});

// A user's app that imports the package by name, bundled for the browser: the bundler takes the
// browser entry point (a Node import would fail the build), and with Quorvel.wasm shipped beside
// the bundle, the app gets the golden bits.
test("bundled by esbuild for the browser, from the installed tarball", async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "quorvel-bundle-"));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  writeFileSync(path.join(work, "package.json"), JSON.stringify({ name: "app", private: true, type: "module" }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", process.env.QUORVEL_TARBALL], { cwd: work });
  const golden = find(cases, "dax", 20);
  writeFileSync(path.join(work, "app.js"), `
import { filter } from "quorvel";
const input = new Float32Array(new Uint32Array(${JSON.stringify(Array.from(golden.input))}).buffer);
window.result = Array.from(new Uint32Array(filter(input, 20).buffer));`);
  const out = path.join(work, "dist");
  mkdirSync(out);
  await build({ entryPoints: [path.join(work, "app.js")], bundle: true, platform: "browser", format: "esm",
    outfile: path.join(out, "app.js"), logLevel: "silent" });
  assert.doesNotMatch(readFileSync(path.join(out, "app.js"), "utf8"), /node:/);
  copyFileSync(path.join(work, "node_modules/quorvel/Quorvel.wasm"), path.join(out, "Quorvel.wasm"));
  writeFileSync(path.join(out, "index.html"), '<!doctype html><link rel="icon" href="data:,"><script type="module" src="app.js"></script>');

  const { server, url } = await serve({ port: 0, packageDir: out });
  t.after(() => server.close());
  const { page, errors } = await openBrowser(t);
  await page.goto(new URL("/quorvel/index.html", url).href, { waitUntil: "load" });
  await page.waitForFunction(() => window.result !== undefined, { timeout: 10000 });
  assertSameBits(floatsOf(await page.evaluate(() => window.result)), golden.expected, "bundled, period 20");
  assert.deepEqual(errors, []);
});

test("the server keeps to its three folders", async (t) => {
  const { server, url } = await serve({ port: 0, packageDir });
  t.after(() => server.close());
  const status = async (p) => (await fetch(new URL(p, url))).status;
  assert.equal(await status("/"), 200);
  assert.equal(await status("/quorvel/Quorvel.wasm"), 200);
  assert.equal((await fetch(new URL("/quorvel/Quorvel.wasm", url))).headers.get("content-type"), "application/wasm");
  assert.equal(await status("/data/eu-stock-markets.csv"), 200);
  for (const bad of ["/%2e%2e/%2e%2e/CMakeLists.txt", "/quorvel/..%2fpackage.json", "/data/..%2f..%2fREADME.md",
    "/%2e%2e%5cREADME.md", "/nothing-here.html", "/data/%00"]) {
    assert.equal(await status(bad), 404, bad);
  }
  assert.equal((await fetch(url, { method: "POST" })).status, 405);
});
