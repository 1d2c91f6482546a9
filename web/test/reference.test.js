// The shared reference vectors, bit for bit: separate arrays, in place, and
// from an array of numbers.
import assert from 'node:assert/strict';
import test from 'node:test';

import { bandPass, highPass, superSmoother, veltrane } from '../veltrane.js';
import { firstDifference, hex, loadReference } from './reference.js';

const { series, cases } = loadReference();
// The table holds periods below 1 too: those calls ask for them.
const ask = (periods, o) => (periods.some((p) => p < 1) ? { ...o, anyPeriod: true } : o);
const FILTERS = {
  Veltrane: (x, [p], o) => veltrane(x, p, ask([p], o)),
  SuperSmoother: (x, [p], o) => superSmoother(x, p, ask([p], o)),
  HighPass: (x, [p], o) => highPass(x, p, ask([p], o)),
  BandPass: (x, [hp, ss], o) => bandPass(x, hp, ss, ask([hp, ss], o)),
};

const floats = (bits) => new Float32Array(Uint32Array.from(bits).buffer);

function assertBits(got, want, what) {
  const i = firstDifference(got, want);
  if (i >= 0) {
    const g = new Uint32Array(got.buffer, got.byteOffset, got.length)[i];
    assert.fail(`${what}: sample ${i} is ${g === undefined ? 'missing' : hex(g)}, ` +
                `expected ${hex(want[i])}`);
  }
}

test('the table covers the four filters', () => {
  assert.deepEqual(new Set(cases.map((c) => c.filter)), new Set(Object.keys(FILTERS)));
});

for (const c of cases) {
  const name = `${c.filter}(${c.periods.join(',')}) on ${c.series}`;
  test(name, () => {
    const input = series.get(c.series);
    const x = floats(input);
    const y = FILTERS[c.filter](x, c.periods);
    assert.ok(y instanceof Float32Array && y !== x);
    assertBits(y, c.bits, 'separate arrays');
    assert.deepEqual(new Uint32Array(x.buffer), input, 'the input is left as it was');

    const out = new Float32Array(x.length).fill(NaN);
    assert.equal(FILTERS[c.filter](x, c.periods, { out }), out);
    assertBits(out, c.bits, 'into out');

    assert.equal(FILTERS[c.filter](x, c.periods, { out: x }), x);
    assertBits(x, c.bits, 'in place');
  });
}

test('an array of numbers gives the bits of its float32 copy', () => {
  // The close series has no NaN, whose payload a number cannot carry.
  const closes = floats(series.get('close'));
  const numbers = Array.from(closes);
  for (const c of cases.filter((k) => k.series === 'close'))
    assertBits(FILTERS[c.filter](numbers, c.periods), c.bits, `${c.filter}(${c.periods})`);
  // Numbers are rounded to float32 as they are read, and so are other typed arrays.
  const wide = [3.0000001, 4.25, 5.1, 7, 6.5, 8.3, 9, 8.75, 1e-40, 2];
  const want = veltrane(Float32Array.from(wide), 5);
  for (const x of [wide, Float64Array.from(wide)])
    assert.deepEqual(new Uint32Array(veltrane(x, 5).buffer), new Uint32Array(want.buffer));
  assert.deepEqual(Array.from(highPass(Int16Array.of(1, 2, 4, 8, 16, 32), 10)),
                   Array.from(highPass([1, 2, 4, 8, 16, 32], 10)));
  assert.equal(highPass([], 10).length, 0);
});

test('out may overlap the input: the input is read before out is written', () => {
  const x = floats(series.get('close')).slice(0, 64);
  const want = superSmoother(x.slice(8, 40), 10);
  const shared = x.slice();
  const got = superSmoother(shared.subarray(8, 40), 10, { out: shared.subarray(4, 36) });
  assert.deepEqual(new Uint32Array(got.slice().buffer), new Uint32Array(want.buffer));
});
