// The chart's server as scripts/chart runs it: a port that is taken, or one that is no port, is a
// message that says what to do and an exit status, not a stack trace.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:net";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const tool = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../tools/serve.mjs");
const packageDir = process.env.QUORVEL_PACKAGE;

function run(...args) {
  return spawnSync(process.execPath, [tool, "--package", packageDir, ...args], { encoding: "utf8", timeout: 30000 });
}

test("a port already in use is said so, with --port as the way out", async (t) => {
  const taken = createServer();
  await new Promise((resolve) => taken.listen(0, "127.0.0.1", resolve));
  t.after(() => taken.close());
  const { port } = taken.address();
  const result = run("--port", String(port));
  assert.equal(result.status, 1, result.stderr);
  assert.equal(result.stderr.trim(),
    `serve: port ${port} on 127.0.0.1 is already in use; choose another with --port N, or --port 0 for any free one`);
  assert.doesNotMatch(result.stderr, /at .*\.mjs:\d+/, "no stack trace");
});

test("a --port that is no port is refused before anything listens", () => {
  for (const bad of ["65536", "-1", "http", "8080.5"]) {
    const result = run("--port", bad);
    assert.equal(result.status, 2, `${bad}: ${result.stderr}`);
    assert.equal(result.stderr.trim(), `serve: --port must be 0 to 65535, not ${bad}`);
  }
});
