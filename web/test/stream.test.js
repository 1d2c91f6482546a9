// The live-bar Stream: the same bits as the independent reference however
// a series is fed (sample by sample, in blocks of every size, through
// copies, snapshots and restores), snapshots byte for byte as their layout
// says, and clear errors, the stream unchanged, for every bad argument.
import assert from 'node:assert/strict';
import test from 'node:test';

import { SNAPSHOT_SIZE, SNAPSHOT_SIZE_V1, Stream } from '../veltrane.js';
import { wasm } from '../wasm.js';
import { firstDifference, loadReference } from './reference.js';

const { series, cases } = loadReference();
const floats = (bits) => new Float32Array(bits.buffer, bits.byteOffset, bits.length);
const NAMES = { Veltrane: 'veltrane', SuperSmoother: 'superSmoother', HighPass: 'highPass',
                BandPass: 'bandPass' };
const streamOf = (c) => new Stream(NAMES[c.filter], ...c.periods, { anyPeriod: true });

// Block sizes that split every series anywhere: empty blocks, single
// samples, splits inside the warm-up and long blocks.
const SPLITS = [[0, 1, 2, 0, 3, 1, 7], [4, 0, 5], [1000], [3, 64, 2, 0, 11]];

function runInBlocks(stream, x, sizes) {
  const out = new Float32Array(x.length);
  for (let at = 0, k = 0; at < x.length; ++k) {
    const n = Math.min(sizes[k % sizes.length], x.length - at);
    out.set(stream.run(x.subarray(at, at + n)), at);
    at += n;
  }
  return out;
}

test('every reference case, in blocks of every split: the reference bits', () => {
  for (const c of cases) {
    const x = floats(series.get(c.series));
    for (const sizes of SPLITS) {
      const i = firstDifference(runInBlocks(streamOf(c), x, sizes), c.bits);
      assert.equal(i, -1, `${c.filter}(${c.periods}) on ${c.series}, blocks ${sizes}: sample ${i}`);
    }
  }
});

test('every reference case, sample by sample, and through copies and snapshots', () => {
  for (const c of cases) {
    const x = floats(series.get(c.series));
    const want = floats(c.bits);
    // A NaN seed's payload does not survive a number; its value does.
    const same = (got, i) => Object.is(got, want[i]) || (Number.isNaN(got) && Number.isNaN(want[i]));
    const name = `${c.filter}(${c.periods}) on ${c.series}`;
    let s = streamOf(c);
    for (let i = 0; i < x.length; ++i) {
      // Now and then the stream goes on as a copy or as its snapshot restored.
      if (i % 7 === 3) s = s.copy();
      if (i % 11 === 5) s = Stream.restore(s.snapshot(), { expect: [NAMES[c.filter], ...c.periods] });
      const y = s.push(x[i]);
      assert.ok(same(y, i), `${name}: push ${i} gave ${y}, not ${want[i]}`);
    }
    assert.equal(s.count, BigInt(x.length));
  }
});

test('copies go on independently; reset starts again', () => {
  const x = floats(series.get('close')).subarray(0, 200);
  const a = new Stream('superSmoother', 10);
  a.run(x.subarray(0, 100));
  const b = a.copy();
  const fromA = a.run(x.subarray(100));
  a.reset();
  assert.equal(a.count, 0n);
  assert.deepEqual(b.run(x.subarray(100)), fromA);
  assert.deepEqual(a.run(x), new Stream('superSmoother', 10).run(x));
  // In place, as the functions.
  const y = Float32Array.from(x);
  assert.equal(new Stream('superSmoother', 10).run(y, { out: y }), y);
  assert.deepEqual(y, new Stream('superSmoother', 10).run(x));
});

test('what a stream is', () => {
  const s = new Stream('bandPass', 48, 10);
  assert.deepEqual([s.filter, s.periods, s.name, s.count], ['bandPass', [48, 10], 'BandPass(48,10)', 0n]);
  s.push(1);
  assert.equal(String(s), 'Stream(BandPass(48,10), count 1)');
  const t = new Stream('highPass', -3n, { anyPeriod: true });
  assert.deepEqual([t.filter, t.periods, t.name], ['highPass', [-3], 'HighPass(-3)']);
});

// CRC-32C (Castagnoli, reflected 0x82F63B78, initial value and final XOR
// 0xFFFFFFFF), bit by bit.
function crc32c(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = c & 1 ? (c >>> 1) ^ 0x82f63b78 : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

// The snapshot of a stream that has taken the first n samples of the close
// series, as veltrane_engine.h lays it out, from the reference's bits.
function expectedSnapshot(filter, id, periods, n, outputs, highs) {
  const x = series.get('close');
  const bytes = new Uint8Array(SNAPSHOT_SIZE);
  const v = new DataView(bytes.buffer);
  bytes.set([0x56, 0x4c, 0x54, 0x53]); // 'VLTS'
  v.setUint16(4, 2, true);
  v.setUint16(6, id, true);
  v.setInt32(8, periods[0], true);
  v.setInt32(12, periods[1] ?? 0, true);
  v.setBigUint64(16, BigInt(n), true);
  const word = (a, i) => (i >= 0 ? a[i] : 0);
  [word(x, n - 1), word(x, n - 2), highs ? highs[n - 1] : 0, highs ? highs[n - 2] : 0,
   word(outputs, n - 1), word(outputs, n - 2)].forEach((w, k) => v.setUint32(24 + 4 * k, w, true));
  v.setUint32(48, crc32c(bytes.subarray(0, 48)), true);
  return bytes;
}

test('snapshots hold the fields of their layout, byte for byte', () => {
  assert.equal(crc32c(new TextEncoder().encode('123456789')), 0xe3069283);
  const ref = (filter, periods) => cases.find((c) => c.filter === filter && c.series === 'close' &&
                                                     c.periods.join() === periods.join()).bits;
  const x = floats(series.get('close'));
  const jobs = [['Veltrane', 1, [20]], ['SuperSmoother', 2, [10]], ['HighPass', 3, [48]],
                ['BandPass', 4, [48, 10]]];
  for (const [filter, id, periods] of jobs)
    for (const n of [0, 1, 2, 3, 4, 5, 6, 100, x.length]) {
      const s = new Stream(NAMES[filter], ...periods);
      s.run(x.subarray(0, n));
      const highs = filter === 'BandPass' ? ref('HighPass', [48]) : null;
      assert.deepEqual(s.snapshot(), expectedSnapshot(filter, id, periods, n, ref(filter, periods), highs),
                       `${filter}(${periods}) after ${n} samples`);
    }
});

test('a snapshot changed in any byte is refused', () => {
  const s = new Stream('veltrane', 20);
  s.run(floats(series.get('close')).subarray(0, 50));
  const good = s.snapshot();
  for (let i = 0; i < SNAPSHOT_SIZE; ++i) {
    const bad = Uint8Array.from(good);
    bad[i] ^= 0x10;
    assert.throws(() => Stream.restore(bad), /^Error: veltrane: restore: (not )?a snapshot/, `byte ${i}`);
  }
  // Layout 1: the same fields, version 1, no CRC.
  const v1 = good.slice(0, SNAPSHOT_SIZE_V1);
  v1[4] = 1;
  const old = Stream.restore(v1.buffer);
  assert.deepEqual(old.snapshot(), good);
});

const x8 = () => new Float32Array(8).fill(1);

// [call, error class, message]: every one refused before anything is written.
const BAD = [
  [() => new Stream('super_smoother', 10), TypeError, /filter must be one of 'veltrane', 'superSmoother', 'highPass', 'bandPass', not a string/],
  [() => new Stream(2, 10), TypeError, /filter must be one of .*, not 2$/],
  [() => new Stream('toString', 10), TypeError, /filter must be one of/],
  [() => new Stream('bandPass', 48), TypeError, /bandPass takes 2 periods \(hpPeriod, ssPeriod\), got 1/],
  [() => new Stream('veltrane', 20, 10), TypeError, /veltrane takes 1 period \(period\), got 2/],
  [() => new Stream('veltrane'), TypeError, /got 0/],
  [() => new Stream('veltrane', 0), RangeError, /period = 0: a period is at least 1 bar/],
  [() => new Stream('bandPass', 48, -1), RangeError, /ssPeriod = -1/],
  [() => new Stream('veltrane', 2 ** 31, { anyPeriod: true }), RangeError, /outside the 32-bit range/],
  [() => new Stream('veltrane', 2.5), TypeError, /period must be an integer, not 2\.5/],
  [() => new Stream('veltrane', 20, { anyperiod: true }), TypeError, /unknown option "anyperiod"/],
  [() => new Stream('veltrane', 20, { anyPeriod: 1 }), TypeError, /anyPeriod must be true or false/],
  [() => new Stream('veltrane', 20, null), TypeError, /period must be an integer, not null|got 2/],
];

test('bad arguments to the constructor: a clear error', () => {
  for (const [call, type, message] of BAD)
    assert.throws(call, (e) => e instanceof type && message.test(e.message), String(call));
});

test('bad arguments to push, run and restore: a clear error, the stream unchanged', () => {
  const s = new Stream('superSmoother', 10);
  s.run(x8());
  const before = s.snapshot();
  const refused = [
    [() => s.push('1'), TypeError, /a sample must be a number, not a string/],
    [() => s.push(1n), TypeError, /a sample must be a number, not 1n/],
    [() => s.push(), TypeError, /not undefined/],
    [() => s.push(3.5e38), RangeError, /beyond the float32 range/],
    [() => s.run(['1']), TypeError, /element 0 is a string/],
    [() => s.run(x8(), { out: new Float32Array(7) }), RangeError, /out has length 7, the series needs 8/],
    [() => s.run(x8(), { out: new Float64Array(8) }), TypeError, /out must be a Float32Array/],
    [() => s.run(x8(), { anyPeriod: true }), TypeError, /unknown option "anyPeriod": the options are out/],
    [() => s.run(x8(), 8), TypeError, /options must be an object/],
    [() => s.run(new DataView(new ArrayBuffer(8))), TypeError, /expected a Float32Array/],
    [() => Stream.restore('VLTS'), TypeError, /a snapshot is a Uint8Array or an ArrayBuffer, not a string/],
    [() => Stream.restore([...before]), TypeError, /not an Array/],
    [() => Stream.restore(before.subarray(0, 51)), Error, /restore \(51 bytes; a snapshot is 52, or 48 of layout 1\)/],
    [() => Stream.restore(new Uint8Array(0)), Error, /0 bytes/],
    [() => Stream.restore(new Uint8Array(52)), Error, /not a snapshot$/],
    [() => Stream.restore(before, { expect: ['superSmoother', 11] }), Error,
     /the snapshot holds SuperSmoother\(10\), not the expected SuperSmoother\(11\)/],
    [() => Stream.restore(before, { expect: ['bandPass', 10, 10] }), Error,
     /holds SuperSmoother\(10\), not the expected BandPass\(10,10\)/],
    [() => Stream.restore(before, { expect: 'superSmoother' }), TypeError, /expect must be an array/],
    [() => Stream.restore(before, { expect: ['superSmoother'] }), TypeError, /takes 1 period/],
    [() => Stream.restore(before, { expect: ['smoother', 10] }), TypeError, /filter must be one of/],
    [() => Stream.restore(before, { expected: [] }), TypeError, /unknown option "expected"/],
  ];
  for (const [call, type, message] of refused) {
    assert.throws(call, (e) => e instanceof type && message.test(e.message), String(call));
    assert.deepEqual(s.snapshot(), before, `${call} left the stream as it was`);
  }
  // A refused run writes nothing into its out.
  const out = new Float32Array(8).fill(-1);
  assert.throws(() => s.run(['1', 2, 3, 4, 5, 6, 7, 8], { out }), TypeError);
  assert.deepEqual(out, new Float32Array(8).fill(-1));
});

test('a million pushes do not grow the memory', () => {
  const s = new Stream('bandPass', 48, 10);
  s.push(1);
  const bytes = wasm.memory.buffer.byteLength;
  for (let i = 0; i < 1_000_000; ++i) s.push(100 + (i % 17));
  assert.equal(wasm.memory.buffer.byteLength, bytes);
  assert.equal(s.count, 1_000_001n);
});
