// The package is an ES module only: in Node it loads its WebAssembly module with a top-level
// await, which require() cannot wait for. Said here in words, instead of the runtime's error code.
throw new Error(
  'quorvel is an ES module and cannot be loaded with require(): write import { filter } from "quorvel" ' +
    'in an ES module, or const { filter } = await import("quorvel") in CommonJS',
);
