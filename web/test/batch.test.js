// The engine's batches and banks in the package (sweep, block, Bank): their
// bits against the one-series functions in every layout and in place, the
// canonical NaN, masks, lanes taken out and put back, snapshots; bad
// arguments refused as the one-series functions refuse them; and, through
// the raw exports, that nothing outside an output is ever written.
import assert from 'node:assert/strict';
import test from 'node:test';

import { Bank, Stream, bandPass, block, highPass, setKernel, superSmoother, sweep, veltrane }
  from '../veltrane.js';
import { scratch, scratchBase, wasm } from '../wasm.js';

const ONE = { veltrane, superSmoother, highPass, bandPass };
const FILTERS = Object.keys(ONE);
const KERNELS = ['scalar', 'simd128'];
const bits = (a) => Array.from(new Uint32Array(a.buffer, a.byteOffset, a.length));
const fromBits = (words) => new Float32Array(Uint32Array.from(words).buffer);

// A walk with the values that take other paths: a quiet NaN with a payload,
// a signalling NaN, -0, subnormals, infinities and the largest floats.
function walk(n, seed) {
  let s = seed >>> 0;
  const w = new Uint32Array(n);
  let level = 100;
  for (let i = 0; i < n; ++i) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    level += ((s >>> 24) - 128) / 64;
    w[i] = new Uint32Array(Float32Array.of(level).buffer)[0];
  }
  return w;
}
const SPECIAL = [0x7FC12345, 0x7F800001, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                 0x7F7FFFFF, 0xFF7FFFFF];
function mixed(n, seed) {
  const w = walk(n, seed);
  SPECIAL.forEach((v, k) => { if (n > 40 * k + 30) w[40 * k + 30] = v; });
  return fromBits(w);
}
const periodsOf = (f, k) => (f === 'bandPass' ? [3 + 5 * k, 2 + k] : [1 + 3 * k]);
const oneSeries = (f, x, p) => ONE[f](x, ...p);

function eachKernel(fn) {
  for (const k of KERNELS) {
    setKernel(k);
    fn(k);
  }
  setKernel('auto');
}

test('sweep: each row is the one-series call, chunked lists included, on both kernels', () => {
  eachKernel((kernel) => {
    for (const f of FILTERS) {
      for (const n of [0, 1, 4, 7, 9, 64, 301]) {
        const x = mixed(n, 7 + n);
        const sets = [0, 1, 5, 19].map((k) => periodsOf(f, k));
        const list = f === 'bandPass' ? sets : sets.map((p) => p[0]);
        const y = sweep(f, x, list);
        assert.equal(y.length, sets.length * n);
        sets.forEach((p, r) => assert.deepEqual(bits(y.subarray(r * n, (r + 1) * n)), bits(oneSeries(f, x, p)),
                                                `${kernel} ${f} n=${n} ${p}`));
      }
    }
    // More period sets than one call takes (1,024), over a short series:
    // the engine's tables stay within the module's heap.
    const x = mixed(12, 3);
    const list = Array.from({ length: 5000 }, (_, i) => 1 + (i % 300));
    const y = sweep('superSmoother', x, list, { out: new Float32Array(5000 * 12) });
    const pairs = list.map((p) => [p, 1 + (p % 17)]);
    const z = sweep('bandPass', x, pairs);
    for (const r of [0, 1023, 1024, 4095, 4096, 4999]) {
      assert.deepEqual(bits(y.subarray(12 * r, 12 * r + 12)), bits(superSmoother(x, list[r])), `${kernel} ${r}`);
      assert.deepEqual(bits(z.subarray(12 * r, 12 * r + 12)), bits(bandPass(x, ...pairs[r])), `${kernel} ${r}`);
    }
  });
});

test('a computed NaN is 0x7FC00000; seeds keep their bits', () => {
  // Veltrane and SuperSmoother copy the first four samples; NaN absorbs
  // every later output.  HighPass and BandPass seed +0.0.
  // Samples 2 and 3 are a signalling NaN and a negative quiet NaN with a
  // payload: seeds of their own, then in every output's recursion.
  const x = fromBits([0x00000001, 0x80000000, 0x7F800001, 0xFFC00005, 0x3F800000, 0x40000000, 0x40400000,
                      0x40800000]);
  const nan = 0x7FC00000;
  const copied = [0x00000001, 0x80000000, 0x7F800001, 0xFFC00005, nan, nan, nan, nan];
  eachKernel((kernel) => {
    assert.deepEqual(bits(sweep('veltrane', x, [20, 3])), [...copied, ...copied], kernel);
    assert.deepEqual(bits(block('bandPass', x, { series: 1, length: 8, layout: 'rows' }, 48, 10)),
                     [0, 0, 0, 0, nan, nan, nan, nan], kernel);
    const b = new Bank('superSmoother', 1, 10);
    assert.deepEqual(bits(b.run(x, 8)), copied, kernel);
  });
});

// Series s of a block in its layout.
const seriesOf = (y, shape, s) => Float32Array.from({ length: shape.length },
  (_, t) => y[shape.layout === 'rows' ? s * shape.length + t : t * shape.series + s]);

test('block: each series is the one-series call, rows and columns, one period or one per series, ' +
     'in place', () => {
  eachKernel((kernel) => {
    for (const f of FILTERS) {
      for (const layout of ['rows', 'columns']) {
        // 16 rows of 1,024 are 4 KB apart: staged through columns on the
        // stack, the kernel's deepest calls.
        for (const [series, length] of [[1, 9], [5, 33], [17, 64], [33, 8], [3, 0], [0, 5], [16, 1024]]) {
          const shape = { series, length, layout };
          const x = mixed(series * length, series + length);
          const one = periodsOf(f, 2);
          const per = Array.from({ length: series }, (_, s) => periodsOf(f, s));
          const args = f === 'bandPass' ? [per] : [per.map((p) => p[0])];
          for (const [name, periods, p] of [['one', one, () => one], ['each', args, (s) => per[s]]]) {
            const y = block(f, x, shape, ...periods);
            const inPlace = x.slice();
            assert.equal(block(f, inPlace, shape, ...periods, { out: inPlace }), inPlace);
            assert.deepEqual(bits(inPlace), bits(y));
            for (let s = 0; s < series; ++s)
              assert.deepEqual(bits(seriesOf(y, shape, s)), bits(oneSeries(f, seriesOf(x, shape, s), p(s))),
                               `${kernel} ${f} ${layout} ${series}x${length} ${name} series ${s}`);
          }
        }
      }
    }
  });
  // bandPass's periods as two arguments, each one for all or one per series.
  const shape = { series: 3, length: 20, layout: 'columns' };
  const x = mixed(60, 1);
  assert.deepEqual(bits(block('bandPass', x, shape, [10, 12, 14], 5)),
                   bits(block('bandPass', x, shape, [[10, 5], [12, 5], [14, 5]])));
});

// Columns of 256 and 1,024 series: bars 1 KB apart, whose tasks go side
// by side through the stack, and 4 KB apart, each task straight down the
// bars; a few specials in the middle of some series, so that stretches of
// the kernel's loop hold NaNs, apart and in place.  Every series the
// one-series call's bits.
test('block: columns of 256 and 1,024 series are the one-series calls, apart and in place', () => {
  const length = 150;
  eachKernel((kernel) => {
    for (const f of FILTERS) {
      const p = periodsOf(f, 4);
      for (const series of [256, 1024]) {
        const shape = { series, length, layout: 'columns' };
        const w = new Uint32Array(series * length);
        for (let s = 0; s < series; ++s)
          walk(length, s + 1).forEach((v, t) => { w[t * series + s] = v; });
        SPECIAL.forEach((v, k) => { w[(20 + 13 * k) * series + ((37 * k + 5) % series)] = v; });
        const x = fromBits(w);
        const want = new Uint32Array(series * length);
        for (let s = 0; s < series; ++s)
          bits(oneSeries(f, seriesOf(x, shape, s), p)).forEach((v, t) => { want[t * series + s] = v; });
        const y = block(f, x, shape, ...p);
        const inPlace = x.slice();
        block(f, inPlace, shape, ...p, { out: inPlace });
        const what = `${kernel} ${f} ${series}x${length}`;
        assert.deepEqual(bits(y), Array.from(want), what);
        assert.deepEqual(bits(inPlace), Array.from(want), `${what} in place`);
      }
    }
  });
});

// Rows 4 KB apart, through the raw export: the rows of a task share their
// cache sets, and simd128 filters them a chunk of samples at a time while
// it moves the chunks on either side between the rows and the stack.
// Series counts that leave a task's lanes unused, lengths of one block of
// four samples, of one chunk or less (64 samples, 128 for BandPass) and of
// several, whole or with a short last one, apart and in place: every
// series the one-series call's bits, nothing written between the rows.
// Then rows in and columns out, and the reverse.
test('block: rows 4 KB apart are the one-series calls, apart and in place, nothing else written; ' +
     'rows to columns and back', () => {
  const ctx = wasm.veltrane_context_create(1);
  const STRIDE = 1024, FILL = 0xA5A5A5A5, IDS = { veltrane: 1, superSmoother: 2, highPass: 3, bandPass: 4 };
  for (const [kernel, id] of [['scalar', 1], ['simd128', 5]]) {
    assert.equal(wasm.veltrane_context_set_kernel(ctx, id), 0);
    for (const f of FILTERS) {
      const p = periodsOf(f, 3);
      for (const [series, length] of [[3, 40], [16, 8], [16, 68], [16, 135], [16, 136], [6, 300], [12, 200], [16, 260], [20, 1024]]) {
        // Every other series without the special values, whose NaN at 30
        // would make the rest of the series NaN whatever came before.
        const x = Array.from({ length: series },
                             (_, s) => (s % 2 ? fromBits(walk(length, 5 * s + length)) : mixed(length, 5 * s + length)));
        const want = x.map((r) => bits(oneSeries(f, r, p)));
        const bytes = 4 * STRIDE * series;
        const buffer = scratch(2 * bytes + 64);
        const at = scratchBase, out = at + bytes, periods = out + bytes;
        for (const [name, to] of [['apart', out], ['in place', at]]) {
          new Uint32Array(buffer, at, 2 * bytes / 4).fill(FILL);
          x.forEach((r, s) => new Float32Array(buffer, at + 4 * STRIDE * s, length).set(r));
          new Int32Array(buffer, periods, 2).set(f === 'bandPass' ? p : [p[0], 0]);
          assert.equal(wasm.veltrane_filter_block(ctx, IDS[f], at, STRIDE, 1, periods, series, length, to, STRIDE, 1),
                       0);
          const all = new Uint32Array(buffer, to, STRIDE * series);
          for (let s = 0; s < series; ++s) {
            const row = Array.from(all.subarray(STRIDE * s, STRIDE * (s + 1)));
            const what = `${kernel} ${f} ${series}x${length} ${name} series ${s}`;
            assert.deepEqual(row.slice(0, length), want[s], what);
            assert.ok(row.slice(length).every((w) => w === FILL), what);
          }
        }
      }
      // Rows in and columns out, and back: 20 series of 40.
      const series = 20, length = 40, n = series * length;
      const x = Array.from({ length: series }, (_, s) => mixed(length, 3 * s + 1));
      const want = x.map((r) => bits(oneSeries(f, r, p)));
      const buffer = scratch(8 * n + 64);
      const at = scratchBase, out = at + 4 * n, periods = out + 4 * n;
      for (const [name, inSteps, outSteps] of [['rows to columns', [length, 1], [1, series]],
                                               ['columns to rows', [1, series], [length, 1]]]) {
        const put = new Float32Array(buffer, at, n);
        x.forEach((r, s) => r.forEach((v, t) => { put[s * inSteps[0] + t * inSteps[1]] = v; }));
        new Int32Array(buffer, periods, 2).set(f === 'bandPass' ? p : [p[0], 0]);
        assert.equal(wasm.veltrane_filter_block(ctx, IDS[f], at, ...inSteps, periods, series, length, out, ...outSteps),
                     0);
        const y = new Uint32Array(buffer, out, n);
        for (let s = 0; s < series; ++s)
          assert.deepEqual(Array.from({ length }, (_, t) => y[s * outSteps[0] + t * outSteps[1]]), want[s],
                           `${kernel} ${f} ${name} series ${s}`);
      }
    }
  }
});

// A bank's lanes against a Stream each, fed the same bars; the lanes off
// the mask at a bar skip it.
test('Bank: pushes and runs with masks are a Stream per lane; get, put and snapshots', () => {
  eachKernel((kernel) => {
    for (const f of FILTERS) {
      const lanes = 11, bars = 40;
      const x = mixed(lanes * bars, 5);
      const mask = Uint8Array.from({ length: lanes * bars }, (_, i) => ((i * 7) % 5 !== 0 ? 1 + (i % 3) : 0));
      const per = Array.from({ length: lanes }, (_, l) => periodsOf(f, l));
      const bank = new Bank(f, lanes, ...(f === 'bandPass' ? [per] : [per.map((p) => p[0])]));
      const streams = per.map((p) => new Stream(f, ...p));
      const expect = (from, to) => {
        const y = new Float32Array((to - from) * lanes).fill(NaN);
        for (let b = from; b < to; ++b)
          for (let l = 0; l < lanes; ++l)
            if (mask[b * lanes + l]) y[(b - from) * lanes + l] = streams[l].run(x.subarray(b * lanes + l, b * lanes + l + 1))[0];
        return y;
      };
      for (let b = 0; b < bars;) {
        const n = [1, 3, 0, 6][b % 4];
        const got = n === 1 ? bank.push(x.subarray(b * lanes, (b + 1) * lanes), mask.subarray(b * lanes, (b + 1) * lanes))
                            : bank.run(x.subarray(b * lanes, (b + n) * lanes), n, mask.subarray(b * lanes, (b + n) * lanes));
        assert.deepEqual(bits(got), bits(expect(b, b + n)), `${kernel} ${f} bar ${b}`);
        b += n || 1;
        if (n === 0) {
          // No bars: nothing; then a bar without a mask, every lane.
          const row = x.subarray(b * lanes, (b + 1) * lanes);
          const want = Float32Array.from(streams, (s, l) => s.run(row.subarray(l, l + 1))[0]);
          assert.deepEqual(bits(bank.push(row)), bits(want));
          ++b;
        }
      }
      // get: the stream's very bytes; put: the lane goes on from a stream.
      for (let l = 0; l < lanes; ++l)
        assert.deepEqual(bank.get(l).snapshot(), streams[l].snapshot(), `${f} lane ${l}`);
      const other = new Stream(f, ...periodsOf(f, 30));
      other.run(x.subarray(0, 9));
      bank.put(4, other.copy());
      streams[4] = other;
      // A snapshot round trip: the same bytes, the same bits after.
      const saved = bank.snapshot();
      assert.equal(saved.length, 16 + 40 * lanes);
      assert.deepEqual([...saved.subarray(0, 4)], [0x56, 0x4C, 0x54, 0x42]);  // 'VLTB'
      const back = Bank.restore(saved);
      assert.equal(back.lanes, lanes);
      assert.equal(back.filter, f);
      assert.deepEqual(back.snapshot(), saved);
      // Each lane's record: period, ss_period, then the stream snapshot's
      // bytes 16 .. 47 (count and memory).
      for (let l = 0; l < lanes; ++l) {
        const s = streams[l].snapshot();
        assert.deepEqual([...saved.subarray(12 + 40 * l + 8, 12 + 40 * l + 40)], [...s.subarray(16, 48)]);
      }
      const row = x.subarray(0, lanes);
      const want = Float32Array.from(streams, (s, l) => s.run(row.subarray(l, l + 1))[0]);
      assert.deepEqual(bits(back.push(row)), bits(want));
      assert.deepEqual(bits(bank.push(row)), bits(want));
    }
  });
});

test('a changed bank snapshot is refused, and so are bad banks', () => {
  const bank = new Bank('highPass', 3, [10, 20, 30]);
  bank.run(mixed(30, 2), 10);
  const saved = bank.snapshot();
  for (let i = 0; i < saved.length; ++i) {
    const bad = saved.slice();
    bad[i] ^= 0x10;
    assert.throws(() => Bank.restore(bad), /veltrane: Bank\.restore: /, `byte ${i}`);
  }
  for (const [data, message] of [[saved.subarray(0, 15), /wrong size/], [saved.subarray(0, saved.length - 1), /wrong size/],
                                 [new Uint8Array(56), /not a snapshot/]])
    assert.throws(() => Bank.restore(data), message);
  assert.throws(() => Bank.restore([1, 2, 3]), TypeError);
});

const x8 = () => new Float32Array(8).fill(1);
const shape8 = { series: 2, length: 4, layout: 'rows' };

// Each bad argument of the one-series functions, and the same in a batch
// call: the same class of error, the same words after the argument's name.
const PERIOD_FAULTS = [3.5, '20', true, NaN, undefined, 2 ** 31, -(2 ** 31) - 1, 2n ** 31n, 0, -5];
test('bad periods are refused as the one-series functions refuse them', () => {
  const tail = (e) => e.message.replace(/^.*?(?= = | must )/, '');
  const err = (call) => {
    try {
      call();
    } catch (e) {
      return e;
    }
    assert.fail(`${call} did not throw`);
  };
  for (const v of PERIOD_FAULTS) {
    const want = err(() => veltrane(x8(), v));
    for (const call of [() => sweep('veltrane', x8(), [20, v]), () => block('veltrane', x8(), shape8, v),
                        () => block('veltrane', x8(), shape8, [20, v]), () => new Bank('veltrane', 2, [v, 20]),
                        () => sweep('bandPass', x8(), [[48, 10], [v, 10]]),
                        () => block('bandPass', x8(), shape8, 48, [10, v])]) {
      const got = err(call);
      assert.equal(got.constructor, want.constructor, `${call} ${String(v)}`);
      assert.equal(tail(got), tail(want), `${call} ${String(v)}`);
    }
  }
  // With anyPeriod, 0 and negatives pass, as in the one-series functions.
  const x = mixed(20, 4);
  assert.deepEqual(bits(sweep('highPass', x, [0, -3], { anyPeriod: true }).subarray(20)),
                   bits(highPass(x, -3, { anyPeriod: true })));
});

const BAD = [
  [() => sweep('veltrane', x8(), 20), TypeError, /periods must be an array of periods, not 20/],
  [() => sweep('Veltrane', x8(), [20]), TypeError, /filter must be one of 'veltrane'/],
  [() => sweep('bandPass', x8(), [48, 10]), TypeError, /periods\[0\] must be a pair \[hpPeriod, ssPeriod\], not 48/],
  [() => sweep('bandPass', x8(), [[48]]), TypeError, /must be a pair/],
  [() => sweep('veltrane', [1, '2'], [20]), TypeError, /element 1 is a string/],
  [() => sweep('veltrane', x8(), [20], { out: new Float32Array(7) }), RangeError, /out has length 7, a sweep of 1 periods over 8 samples needs 8/],
  [() => sweep('veltrane', x8(), [20, 30], { out: new Float32Array(8) }), RangeError, /needs 16/],
  [() => sweep('veltrane', x8(), [20], { out: new Float64Array(8) }), TypeError, /out must be a Float32Array, not a Float64Array/],
  [() => sweep('veltrane', x8(), [20], { output: 1 }), TypeError, /unknown option "output"/],
  // Sizes whose product is past the limit, checked before anything is made.
  [() => sweep('veltrane', new Float32Array(1 << 16), new Array(1 << 16).fill(20)), RangeError, /gives 4294967296 samples, more than the limit of 2147483647/],
  [() => block('veltrane', x8(), { series: 2 ** 31 - 1, length: 2 ** 31 - 1, layout: 'rows' }, 20), RangeError, /is 4611686014132420600 samples, the input has 8/],
  [() => block('veltrane', x8(), { series: 2.5, length: 4, layout: 'rows' }, 20), TypeError, /shape\.series must be an integer, not 2\.5/],
  [() => block('veltrane', x8(), { series: -2, length: -4, layout: 'rows' }, 20), RangeError, /sizes are at least 0/],
  [() => block('veltrane', x8(), { series: 2, length: 4, layout: 'diagonal' }, 20), TypeError, /shape\.layout must be 'rows' or 'columns'/],
  [() => block('veltrane', x8(), { series: 2, length: 4 }, 20), TypeError, /shape\.layout/],
  [() => block('veltrane', x8(), { series: 2, length: 4, layout: 'rows', stride: 3 }, 20), TypeError, /unknown shape key "stride"/],
  [() => block('veltrane', x8(), [2, 4], 20), TypeError, /shape must be an object/],
  [() => block('veltrane', x8(), shape8, [20, 30, 40]), RangeError, /period: 3 periods for 2 series/],
  [() => block('veltrane', x8(), shape8, 20, 30), TypeError, /veltrane takes 1 period \(period\)/],
  [() => block('bandPass', x8(), shape8, 48), TypeError, /bandPass takes 2 periods/],
  [() => block('veltrane', x8(), shape8, 20, { out: new Float32Array(4) }), RangeError, /out has length 4/],
  [() => new Bank('veltrane', 2.5, 20), TypeError, /lanes must be an integer, not 2\.5/],
  [() => new Bank('veltrane', -1, 20), RangeError, /at least 0 lanes/],
  [() => new Bank('veltrane', 2 ** 31 - 1, 20), RangeError, /larger than wasm32 addresses/],
  [() => new Bank('veltrane', 3, [10, 20]), RangeError, /2 periods for 3 lanes/],
  [() => new Bank('veltrane', 2, 20, { out: 1 }), TypeError, /unknown option "out"/],
];

test('bad arguments to sweep, block and Bank get clear errors', () => {
  for (const [call, error, message] of BAD)
    assert.throws(call, (e) => e instanceof error && message.test(e.message),
                  `${call}: expected ${error.name} ${message}`);
});

test('bad arguments to a bank\'s calls: a clear error, the bank unchanged', () => {
  const bank = new Bank('superSmoother', 3, [5, 6, 7]);
  bank.run(mixed(12, 8), 4);
  const before = bank.snapshot();
  const detached = new Float32Array(3);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  for (const [call, error, message] of [
    [() => bank.push([1, 2]), RangeError, /a bar of 2 samples for a bank of 3 lanes/],
    [() => bank.push(detached), RangeError, /a bar of 0 samples/],
    [() => bank.push([1, 2, 3], [1, 1, 1]), TypeError, /mask must be a Uint8Array, not an Array/],
    [() => bank.push([1, 2, 3], new Uint8Array(2)), RangeError, /mask has length 2, a bank of 3 lanes needs 3/],
    [() => bank.push([1, 2, 3e39]), RangeError, /beyond the float32 range/],
    [() => bank.run(new Float32Array(6), 3), RangeError, /3 bars of 3 lanes are 9 samples, the block has 6/],
    [() => bank.run(new Float32Array(6), 2.5), TypeError, /bars must be an integer/],
    [() => bank.run(new Float32Array(6), -2), RangeError, /at least 0/],
    [() => bank.run(new Float32Array(6), 2, new Uint8Array(5)), RangeError, /mask has length 5/],
    [() => bank.get(3), RangeError, /lane 3 is outside the bank's lanes 0 to 2/],
    [() => bank.get(-1), RangeError, /outside/],
    [() => bank.get('1'), TypeError, /lane must be an integer/],
    [() => bank.put(0, new Stream('veltrane', 5)), Error, /a veltrane stream into a bank of superSmoother/],
    [() => bank.put(0, before), TypeError, /put takes a Stream, not an? Uint8Array/],
    [() => bank.put(9, new Stream('superSmoother', 5)), RangeError, /lane 9/],
  ]) {
    assert.throws(call, (e) => e instanceof error && message.test(e.message), `${call}`);
    assert.deepEqual(bank.snapshot(), before, `${call}`);
  }
  // A detached output is refused before anything is computed.
  assert.throws(() => sweep('veltrane', x8(), [20], { out: detached }), /out has length 0/);
});

// The raw exports with guard bytes around the output in the module's
// memory: a call either writes its outputs and nothing else, or is refused
// and writes nothing at all.
test('the batch and bank exports write their outputs and nothing else, or nothing', () => {
  const ctx = wasm.veltrane_context_create(1);
  assert.notEqual(ctx, 0);
  const n = 16, GUARD = 256, P = 3;
  const FILL = 0xA5A5A5A5;
  const buffer = scratch(1 << 16);
  const x = scratchBase, periods = x + 4 * n, out = periods + 64 + GUARD;
  const words = (at, count) => new Uint32Array(buffer, at, count);
  new Float32Array(buffer, x, n).set(mixed(n, 1));
  new Int32Array(buffer, periods, P).set([5, 9, 20]);
  // [name, code, output strides (period, sample), first output offset, outputs]
  const region = 4 * P * n;
  const cases = [
    ['rows of rows', 0, [n, 1], 0, P * n],
    ['a column per period', 0, [1, P], 0, P * n],
    ['backwards', 0, [-n, -1], P * n - 1, P * n],
    ['two outputs on one element', -3, [n - 1, 1], 0, 0],
    ['periods on one element', -3, [0, 1], 0, 0],
    ['beyond a 2 GiB object', -3, [n, 1 << 29], 0, 0],
    ['an extent that overflows', -3, [2 ** 31 - 1, 2 ** 31 - 1], 0, 0],
  ];
  for (const [name, code, [ps, ss], first, count] of cases) {
    words(out - GUARD, (2 * GUARD + region) / 4).fill(FILL);
    assert.equal(wasm.veltrane_filter_grid(ctx, 2, x, 0, 1, periods, P, 1, n, out + 4 * first, ps, 0, ss), code, name);
    const all = words(out - GUARD, (2 * GUARD + region) / 4);
    const written = all.filter((w) => w !== FILL).length;
    assert.ok(words(out - GUARD, GUARD / 4).every((w) => w === FILL), `${name}: before`);
    assert.ok(words(out + region, GUARD / 4).every((w) => w === FILL), `${name}: after`);
    assert.equal(written, count, name);
  }
  // Null pointers, in place under several period sets, and counts past
  // int: refused or nothing to do, nothing written.
  words(out - GUARD, (2 * GUARD + region) / 4).fill(FILL);
  assert.equal(wasm.veltrane_filter_grid(ctx, 2, 0, 0, 1, periods, P, 1, n, out, n, 0, 1), -1);
  assert.equal(wasm.veltrane_filter_grid(ctx, 2, x, 0, 1, periods, P, 1, n, x, n, 0, 1), -3);
  assert.equal(wasm.veltrane_filter_block(ctx, 9, x, n, 1, periods, 1, n, out, n, 1), -2);
  assert.equal(wasm.veltrane_filter_block(ctx, 2, x, n, 1, periods, -1, n, out, n, 1), 0);
  assert.ok(words(out - GUARD, (2 * GUARD + region) / 4).every((w) => w === FILL));

  // A bank of 5 lanes: a run over 3 bars writes its 15 outputs alone; an
  // overlapping output layout is refused, the bank and the memory as they were.
  const lanes = 5, bank = out + region + GUARD + 64;
  const size = wasm.veltrane_bank_size(lanes);
  new Int32Array(buffer, periods, lanes).set([3, 4, 5, 6, 7]);
  assert.equal(wasm.veltrane_bank_init(bank, size, 3, lanes, periods), 0);
  const bankBytes = () => new Uint8Array(buffer, bank, size).slice();
  for (const [name, code, [bs, ls], count] of [['bars by lanes', 0, [lanes, 1], 15], ['a lane a row', 0, [1, 3], 15],
                                               ['lanes on one element', -3, [lanes, 0], 0],
                                               ['bars on one element', -3, [0, 1], 0],
                                               ['beyond a 2 GiB object', -3, [1 << 29, 1], 0]]) {
    words(out - GUARD, (2 * GUARD + region) / 4).fill(FILL);
    const was = bankBytes();
    assert.equal(wasm.veltrane_bank_run(ctx, bank, x, lanes, 1, 0, 0, 0, 3, out, bs, ls), code, name);
    assert.equal(words(out - GUARD, (2 * GUARD + region) / 4).filter((w) => w !== FILL).length, count, name);
    assert.ok(words(out - GUARD, GUARD / 4).every((w) => w === FILL), `${name}: before`);
    if (code !== 0) assert.deepEqual(bankBytes(), was, name);
  }
  assert.equal(wasm.veltrane_bank_push(ctx, bank + 4, x, 1, 0, out, 1), -1);  // misaligned
});
