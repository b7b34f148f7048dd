// The package's filter() in the browsers the js.browser test drives (Debian's Chromium and Firefox
// ESR, headless, through puppeteer-core): a new array against an output array of the caller's, as
// a ratio measured in one run of each engine, on the walk bench.mjs filters.
//
//   node js/bench/browser.mjs [--package build/wasm/js/package] [--rounds 5]
import path from "node:path";

import puppeteer from "puppeteer-core";

import { serve } from "../tools/serve.mjs";
import { walk } from "./common.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const packageDir = path.resolve(option("--package", "build/wasm/js/package"));
const rounds = Number(option("--rounds", "5"));
const browsers = {
  chromium: {
    executablePath: process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium",
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  },
  firefox: { browser: "firefox", executablePath: process.env.QUORVEL_FIREFOX || "/usr/bin/firefox-esr" },
};

const { server, url } = await serve({ port: 0, packageDir });
try {
  for (const [name, options] of Object.entries(browsers)) {
    const browser = await puppeteer.launch({ ...options, headless: true });
    try {
      const page = await browser.newPage();
      await page.goto(url, { waitUntil: "load" });
      // Each figure the best of `rounds` rounds of 5 timings of 10 calls (a page's clock may be
      // coarse), the two calls alternating; ns per element.
      const times = await page.evaluate(async (walkSource, rounds) => {
        const { filter } = await import("./quorvel/index.js");
        const long = new Function(`return ${walkSource}`)()(1_000_000);
        const out = new Float32Array(long.length);
        const calls = { "filter()": () => filter(long, 20), "filter() into an array": () => filter(long, 20, out) };
        const best = Object.fromEntries(Object.keys(calls).map((k) => [k, Infinity]));
        for (let round = 0; round < rounds; ++round) {
          for (const [k, call] of Object.entries(calls)) {
            for (let t = 0; t < 5; ++t) {
              const start = performance.now();
              for (let c = 0; c < 10; ++c) call();
              best[k] = Math.min(best[k], ((performance.now() - start) * 1e6) / 10 / long.length);
            }
          }
        }
        return best;
      }, walk.toString(), rounds);
      const version = await browser.version();
      const fresh = times["filter()"] / times["filter() into an array"];
      console.log(`${name} (${version}): filter() ${times["filter()"].toFixed(3)} ns per element, into an array ` +
        `${times["filter() into an array"].toFixed(3)}; filter() over filter() into an array: ${fresh.toFixed(3)}`);
    } finally {
      await browser.close();
    }
  }
} finally {
  server.close();
}
