// What the package's benchmarks share: the price-like walk (the same as native.c's) and binary64
// constants by their bits.
export function walk(n) {
  const out = new Float32Array(n);
  let state = 12345;
  let price = Math.fround(1600);
  for (let i = 0; i < n; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    price = Math.fround(price + Math.fround(Math.fround(Math.fround((state >>> 8) / 16777216) - 0.5) * 8));
    out[i] = price;
  }
  return out;
}

export const fromBits = (hi, lo) => new Float64Array(new Uint32Array([lo, hi]).buffer)[0];
