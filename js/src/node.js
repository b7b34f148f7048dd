// The package in Node (18 and later): Quorvel.wasm is read from disk, beside this file.
//
//   import { filter } from "quorvel";
//   const smooth = filter([100, 101.5, 101, 102.25, 103, 102.5], 20); // a new Float32Array
import { readFile } from "node:fs/promises";

import { bind } from "./core.js";

const bytes = await readFile(new URL("./Quorvel.wasm", import.meta.url));
const { instance } = await WebAssembly.instantiate(bytes, {});

export const { filter, filterInPlace, workspace, Stream, StreamBank, MAX_LENGTH, MAX_LENGTH_IN_PLACE } = bind(instance);
