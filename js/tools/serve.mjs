// A static server for the chart page on 127.0.0.1 only: the page (examples/chart/), the built
// package under /quorvel/ and the bundled prices under /data/. Nothing outside those three folders
// is served, whatever the request path says.
//
//   node js/tools/serve.mjs [--port N] [--package DIR] [--open]
//     (default: 8080, build/wasm/js/package; --open asks the desktop's browser to show the page)
import { spawn } from "node:child_process";
import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".csv": "text/csv; charset=utf-8",
  ".wasm": "application/wasm",
  ".json": "application/json",
  ".png": "image/png",
};

// URL prefix -> folder; the longest prefix that matches wins.
function mounts(packageDir) {
  return [
    ["/quorvel/", packageDir],
    ["/data/", path.join(root, "data")],
    ["/", path.join(root, "examples/chart")],
  ];
}

// The file a request names, or null: decoded, resolved inside its folder, and refused if it
// would leave it (.., encoded slashes, NUL) or is not a plain file.
function resolve(table, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes("\0") || decoded.includes("\\")) return null;
  for (const [prefix, dir] of table) {
    if (!decoded.startsWith(prefix)) continue;
    const rest = decoded.slice(prefix.length) || "index.html";
    const file = path.resolve(dir, rest);
    if (file !== dir && !file.startsWith(dir + path.sep)) return null;
    try {
      return statSync(file).isFile() ? file : null;
    } catch {
      return null;
    }
  }
  return null;
}

/** Starts the server; resolves to { server, url } once it listens. Port 0 picks a free one. */
export function serve({ port = 8080, packageDir = path.join(root, "build/wasm/js/package") } = {}) {
  const table = mounts(path.resolve(packageDir));
  const server = createServer((request, response) => {
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405, { Allow: "GET, HEAD" }).end();
      return;
    }
    const file = resolve(table, new URL(request.url, "http://127.0.0.1").pathname);
    if (!file) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
      return;
    }
    response.writeHead(200, {
      "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
      "X-Content-Type-Options": "nosniff",
    });
    if (request.method === "HEAD") response.end();
    else createReadStream(file).pipe(response);
  });
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => {
      done({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
  };
  const port = Number(option("--port", "8080"));
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`serve: --port must be 0 to 65535, not ${option("--port")}`);
    process.exit(2);
  }
  const packageDir = option("--package", undefined);
  let url;
  try {
    ({ url } = await serve({ port, ...(packageDir ? { packageDir } : {}) }));
  } catch (error) {
    // The usual failures of listen, said plainly with what to do, rather than as a stack trace.
    const reasons = {
      EADDRINUSE: `port ${port} on 127.0.0.1 is already in use; choose another with --port N, or --port 0 for any free one`,
      EACCES: `port ${port} needs privileges this user lacks; choose one above 1023 with --port N, or --port 0`,
    };
    console.error(`serve: ${reasons[error.code] ?? `cannot listen on 127.0.0.1:${port}: ${error.message}`}`);
    process.exit(1);
  }
  console.log(`The chart: ${url}  (Ctrl-C stops the server)`);
  if (args.includes("--open")) {
    // The page's own address, no shell: nothing from outside reaches the command.
    spawn("xdg-open", [url], { stdio: "ignore", detached: true })
      .on("error", () => console.log("(no xdg-open here: open the address in a browser)"))
      .unref();
  }
}
