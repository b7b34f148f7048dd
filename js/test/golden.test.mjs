// The golden vectors and the searched fixtures, bit for bit, through the package: the same
// expected bits as every native build, from the independent model.
import assert from "node:assert/strict";
import { test } from "node:test";

import { assertSameBits, fixtures, floatsOf, goldenCases, knownFixtures, knownGoldenVectors, quorvel } from "./support.mjs";

const { filter, filterInPlace } = quorvel;

test("golden vectors, separate arrays and in place", () => {
  const cases = goldenCases();
  assert.ok(cases.some((c) => c.inPlace) && cases.some((c) => !c.inPlace));
  let ran = 0;
  for (const c of cases) {
    const input = floatsOf(c.input.subarray(0, c.count));
    const what = `${c.series} at period ${c.period}${c.inPlace ? ", in place" : ""}`;
    if (c.inPlace) {
      assertSameBits(filterInPlace(input, c.period), c.expected, what);
    } else {
      assertSameBits(filter(input, c.period), c.expected, what);
      assertSameBits(input, c.input.subarray(0, c.count), `${what}: input modified`);
    }
    ++ran;
  }
  // A record dropped on the way, or a file cut short or grown without this count, fails here.
  assert.equal(cases.declared, knownGoldenVectors, "golden vectors declared in golden.txt");
  assert.equal(ran, cases.declared, "golden vectors run");
});

// Each fixture tells the defined evaluation from one plausible wrong one (a fused multiply-add,
// another order of the sums, binary64 state, the look-alike constants, a misrounding libm).
test("fixtures that separate the defined evaluation from wrong ones", () => {
  const all = fixtures();
  let ran = 0;
  for (const f of all) {
    assert.notDeepEqual(f.wrong, f.expected, `${f.name}: the fixture separates nothing`);
    assertSameBits(filter(floatsOf(f.input), f.period), f.expected, `fixture ${f.name}`);
    ++ran;
  }
  assert.equal(all.declared, knownFixtures, "fixtures declared in fixtures.txt");
  assert.equal(ran, all.declared, "fixtures run");
});

// A plain array of the same values gives the same bits as the Float32Array: the conversion rounds
// each number once, and binary32 values pass through exactly.
test("an array of numbers gives the bits of the Float32Array", () => {
  const dax = goldenCases().filter((g) => !g.inPlace && g.series === "dax").slice(0, 40);
  assert.equal(dax.length, 40);
  for (const c of dax) {
    const values = Array.from(floatsOf(c.input.subarray(0, c.count)));
    assertSameBits(filter(values, c.period), c.expected, `dax at ${c.period}, as an Array`);
  }
});
