// The package in browsers and bundlers: Quorvel.wasm is fetched from beside this file, where a
// page serves the package's folder and where a bundler that follows new URL(..., import.meta.url)
// puts it. Node takes node.js instead (the "node" condition of the package's exports).
//
//   import { filter } from "quorvel";
//   const smooth = filter([100, 101.5, 101, 102.25, 103, 102.5], 20); // a new Float32Array
import { bind } from "./core.js";

const url = new URL("./Quorvel.wasm", import.meta.url);
const response = await fetch(url);
if (!response.ok) throw new Error(`quorvel: cannot load ${url}: HTTP ${response.status}`);
const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});

export const { filter, filterInPlace, workspace, Stream, StreamBank, MAX_LENGTH, MAX_LENGTH_IN_PLACE } = bind(instance);
