// Random calls of sweep, block and Bank, good and bad mixed: a call either
// gives, series by series, the one-series function's bits, or throws and
// leaves the output it was handed as it was.  Both go by the one-series
// functions' rules: a period they refuse makes the batch call throw too.
// Seeded, so a failure names the case that reproduces it.
import assert from 'node:assert/strict';
import test from 'node:test';

import { Bank, Stream, bandPass, block, highPass, setKernel, superSmoother, sweep, veltrane }
  from '../veltrane.js';

const ONE = { veltrane, superSmoother, highPass, bandPass };
const FILTERS = Object.keys(ONE);
const bits = (a) => Array.from(new Uint32Array(a.buffer, a.byteOffset, a.length));
const SENTINEL = 0xA5A5A5A5;  // an output's words before a call: a NaN no call computes

function random(seed) {
  let s = seed >>> 0;
  const next = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  const pick = (list) => list[Math.floor(next() * list.length)];
  return { next, pick, int: (n) => Math.floor(next() * n) };
}

// Sizes that are fine, empty, off by one, not integers, or far too large.
const SIZES = [0, 1, 2, 3, 7, 16, 33, -1, 2.5, NaN, 2 ** 31, 2 ** 53, Infinity];
const PERIODS = [1, 2, 3, 5, 10, 20, 48, 200, 0, -3, 1.5, NaN, 1e12, '5', null];
const bad = (v) => !(Number.isInteger(v) && v >= 0 && v <= 64);

function period(r, f) {
  return f === 'bandPass' ? [r.pick(PERIODS), r.pick(PERIODS)] : [r.pick(PERIODS)];
}
// The one-series outputs, or null when that function refuses the periods.
function expected(f, x, p) {
  try {
    return bits(ONE[f](x, ...p));
  } catch {
    return null;
  }
}
function output(r, n) {
  const len = r.next() < 0.8 ? n : Math.max(0, n + r.pick([-1, 1, 5]));
  return new Float32Array(new Uint32Array(len).fill(SENTINEL).buffer);
}
function throwsAndKeeps(call, out, label) {
  assert.throws(call, Error, label);
  if (out) assert.ok(bits(out).every((w) => w === SENTINEL), `${label}: written though refused`);
}

test('random sweeps: rows of the one-series calls, or an error and nothing written', () => {
  const r = random(1);
  for (let c = 0; c < 400; ++c) {
    setKernel(r.pick(['scalar', 'simd128']));
    const f = r.pick(FILTERS);
    const n = r.pick([0, 1, 5, 40, 130]);
    const x = Float32Array.from({ length: n }, (_, i) => 50 + Math.sin(i / 3 + c) * 10);
    const periods = Array.from({ length: r.int(6) }, () => period(r, f));
    const list = f === 'bandPass' ? periods : periods.map((p) => p[0]);
    const out = r.next() < 0.5 ? output(r, periods.length * n) : undefined;
    const label = `case ${c}: sweep ${f} n=${n} periods ${JSON.stringify(list)} out ${out?.length}`;
    const rows = periods.map((p) => expected(f, x, p));
    if (rows.includes(null) || (out && out.length !== periods.length * n)) {
      throwsAndKeeps(() => sweep(f, x, list, { out }), out, label);
      continue;
    }
    const y = sweep(f, x, list, { out });
    if (out) assert.equal(y, out, label);
    rows.forEach((row, p) => assert.deepEqual(bits(y.subarray(p * n, (p + 1) * n)), row, `${label} row ${p}`));
  }
  setKernel('auto');
});

test('random blocks: each series the one-series call, or an error and nothing written', () => {
  const r = random(2);
  for (let c = 0; c < 600; ++c) {
    setKernel(r.pick(['scalar', 'simd128']));
    const f = r.pick(FILTERS);
    const series = r.next() < 0.8 ? r.pick([0, 1, 3, 16, 33]) : r.pick(SIZES);
    const length = r.next() < 0.8 ? r.pick([0, 1, 5, 40]) : r.pick(SIZES);
    const layout = r.pick(['rows', 'columns', 'rows', 'columns', 'diagonal']);
    const n = bad(series) || bad(length) ? r.pick([0, 4, 40]) : series * length + (r.next() < 0.1 ? 1 : 0);
    const x = Float32Array.from({ length: n }, (_, i) => 20 + ((i * 37) % 11));
    const each = r.next() < 0.5 && !bad(series);
    const per = each ? Array.from({ length: series + (r.next() < 0.1 ? 1 : 0) }, () => period(r, f)) : null;
    const one = period(r, f);
    const args = per ? (f === 'bandPass' ? [per] : [per.map((p) => p[0])]) : one;
    const out = r.next() < 0.5 ? output(r, n) : undefined;
    const shape = { series, length, layout };
    const label = `case ${c}: block ${f} ${JSON.stringify(shape)} x ${n} periods ${JSON.stringify(args)}`;
    const good = !bad(series) && !bad(length) && n === series * length && layout !== 'diagonal' &&
                 (!per || per.length === series) && (!out || out.length === n);
    const at = (s, t) => (layout === 'rows' ? s * length + t : t * series + s);
    // One period for all is checked as the one-series function checks it,
    // even where there is no series to filter.
    const want = good ? Array.from({ length: series }, (_, s) =>
      expected(f, Float32Array.from({ length }, (_, t) => x[at(s, t)]), per ? per[s] : one)) : [null];
    if (!per && expected(f, new Float32Array(0), one) === null) want.push(null);
    if (!good || want.includes(null)) {
      throwsAndKeeps(() => block(f, x, shape, ...args, { out }), out, label);
      continue;
    }
    const y = block(f, x, shape, ...args, { out });
    for (let s = 0; s < series; ++s)
      assert.deepEqual(Array.from({ length }, (_, t) => bits(y.subarray(at(s, t), at(s, t) + 1))[0]), want[s],
                       `${label} series ${s}`);
  }
  setKernel('auto');
});

test('random banks fed in pushes and runs: each lane a Stream, a refused call changes nothing', () => {
  const r = random(3);
  for (let c = 0; c < 120; ++c) {
    setKernel(r.pick(['scalar', 'simd128']));
    const f = r.pick(FILTERS);
    const lanes = r.pick([1, 3, 5, 17]);
    const per = Array.from({ length: lanes }, () => (f === 'bandPass' ? [r.pick([5, 10, 48]), r.pick([3, 10])]
                                                                   : [r.pick([2, 5, 20])]));
    const bank = new Bank(f, lanes, ...(f === 'bandPass' ? [per] : [per.map((p) => p[0])]));
    const streams = per.map((p) => new Stream(f, ...p));
    for (let step = 0; step < 12; ++step) {
      const bars = r.pick([1, 1, 2, 7, 30]);
      const block = Float32Array.from({ length: bars * lanes }, () => 10 + r.next() * 5);
      const mask = r.next() < 0.4 ? Uint8Array.from({ length: bars * lanes }, () => (r.next() < 0.7 ? 1 : 0)) : undefined;
      const label = `case ${c} step ${step}: ${f} ${lanes} lanes, ${bars} bars`;
      if (r.next() < 0.15) {
        // A block one sample short, or a mask of the wrong length: refused, the bank as it was.
        const before = Array.from(bank.snapshot());
        const short = block.subarray(0, block.length - 1);
        assert.throws(() => (mask ? bank.run(block, bars, mask.subarray(1)) : bank.run(short, bars)), Error, label);
        assert.deepEqual(Array.from(bank.snapshot()), before, label);
        continue;
      }
      const y = bars === 1 && r.next() < 0.5 ? bank.push(block, mask) : bank.run(block, bars, mask);
      for (let b = 0; b < bars; ++b)
        for (let l = 0; l < lanes; ++l) {
          const i = b * lanes + l;
          if (mask && !mask[i]) {
            assert.ok(Number.isNaN(y[i]), `${label}: a masked lane's output is NaN`);
            continue;
          }
          const want = streams[l].run(block.subarray(i, i + 1));
          assert.equal(bits(y.subarray(i, i + 1))[0], bits(want)[0], `${label} bar ${b} lane ${l}`);
        }
    }
  }
  setKernel('auto');
});
