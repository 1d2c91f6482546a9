// Argument checks: a clear TypeError or RangeError before anything is
// written, as the Python package does.
import assert from 'node:assert/strict';
import test from 'node:test';

import { bandPass, highPass, superSmoother, veltrane } from '../veltrane.js';

const x8 = () => new Float32Array(8).fill(1);

const BAD = [
  [() => veltrane(x8(), 3.5), TypeError, /period must be an integer, not 3\.5/],
  [() => veltrane(x8(), '20'), TypeError, /period must be an integer, not a string \("20"\)/],
  [() => veltrane(x8(), true), TypeError, /not a boolean/],
  [() => veltrane(x8(), NaN), TypeError, /must be an integer, not NaN/],
  [() => veltrane(x8(), Infinity), TypeError, /must be an integer/],
  [() => veltrane(x8()), TypeError, /period must be an integer, not undefined/],
  [() => superSmoother(x8(), 2 ** 31), RangeError, /period = 2147483648 is outside the 32-bit range/],
  [() => highPass(x8(), -(2 ** 31) - 1), RangeError, /outside the 32-bit range/],
  [() => highPass(x8(), 2n ** 31n), RangeError, /outside the 32-bit range/],
  [() => bandPass(x8(), 48, -(2 ** 31) - 1), RangeError, /ssPeriod/],
  [() => bandPass(x8(), 4.5, 10), TypeError, /hpPeriod must be an integer/],
  // Below 1: refused unless asked, as by the Python package and the tool.
  [() => veltrane(x8(), 0), RangeError, /^period = 0: a period is at least 1 bar \(\{ anyPeriod: true \} passes it/],
  [() => veltrane(x8(), -0), RangeError, /period = 0: a period is at least 1 bar/],
  [() => highPass(x8(), -5), RangeError, /period = -5: a period is at least 1 bar/],
  [() => superSmoother(x8(), 0n), RangeError, /period = 0: a period is at least 1 bar/],
  [() => superSmoother(x8(), -(2 ** 31)), RangeError, /period = -2147483648: a period is at least 1/],
  [() => bandPass(x8(), 0, 10), RangeError, /^hpPeriod = 0: a period is at least 1 bar/],
  [() => bandPass(x8(), 48, -1), RangeError, /^ssPeriod = -1: a period is at least 1 bar/],
  [() => veltrane(x8(), 0, { anyPeriod: false }), RangeError, /at least 1 bar/],
  [() => veltrane(x8(), 0, { anyPeriod: 1 }), TypeError, /anyPeriod must be true or false, not 1/],
  [() => veltrane(x8(), 20, { anyPeriod: 'yes' }), TypeError, /anyPeriod must be true or false, not a string/],
  [() => highPass(x8(), -(2 ** 31) - 1, { anyPeriod: true }), RangeError, /outside the 32-bit range/],
  [() => veltrane(5, 3), TypeError, /a Float32Array or an array of numbers, not 5/],
  [() => veltrane('12345678', 3), TypeError, /not a string/],
  [() => veltrane(null, 3), TypeError, /not null/],
  [() => veltrane({ length: 8 }, 3), TypeError, /not an Object/],
  [() => veltrane(new BigInt64Array(8), 3), TypeError, /not a BigInt64Array/],
  [() => veltrane(new DataView(new ArrayBuffer(32)), 3), TypeError, /not a DataView/],
  [() => veltrane([1, 2, '3', 4], 3), TypeError, /element 2 is a string \("3"\)/],
  [() => veltrane([1, 2, null], 3), TypeError, /element 2 is null/],
  [() => veltrane([1, , 3], 3), TypeError, /element 1 is undefined/], // eslint-disable-line no-sparse-arrays
  [() => veltrane([1n, 2n], 3), TypeError, /element 0 is 1n/],
  // A finite double that float32 rounds to infinity: the midpoint between
  // the largest float32 (2^128 - 2^104) and 2^128, which ties to even,
  // upwards; and the largest double.
  [() => veltrane([1, 3.4028235677973366e38], 3), RangeError, /^value 3\.4028235677973366e\+38 at index 1 is beyond the float32 range/],
  [() => highPass(Float64Array.of(1, 2, -Number.MAX_VALUE), 3), RangeError, /at index 2 is beyond the float32 range/],
  [() => veltrane(x8(), 3, 5), TypeError, /options must be an object such as \{ out \}/],
  [() => veltrane(x8(), 3, { output: new Float32Array(8) }), TypeError, /unknown option "output": the options are out and anyPeriod/],
  [() => veltrane(x8(), 3, { out: [0, 0, 0, 0, 0, 0, 0, 0] }), TypeError, /out must be a Float32Array, not an Array/],
  [() => veltrane(x8(), 3, { out: new Float64Array(8) }), TypeError, /not a Float64Array/],
  [() => veltrane(x8(), 3, { out: new Float32Array(7) }), RangeError, /out has length 7, the series needs 8/],
  [() => bandPass(x8(), 48, 10, { out: new Float32Array(9) }), RangeError, /length 9/],
];

test('bad arguments get clear errors', () => {
  for (const [call, error, message] of BAD)
    assert.throws(call, (e) => e instanceof error && message.test(e.message),
                  `${call}: expected ${error.name} ${message}`);
});

test('out is left as it was when an argument is bad', () => {
  const out = new Float32Array(8).fill(7);
  assert.throws(() => veltrane([1, 2, 3, 4, 5, 6, 7, 'x'], 3, { out }), TypeError);
  assert.throws(() => bandPass(x8(), 48, 0.5, { out }), TypeError);
  assert.throws(() => highPass(x8(), 0, { out }), RangeError);
  assert.deepEqual(Array.from(out), new Array(8).fill(7));
});

test('values just inside the float32 range, infinities and NaN pass', () => {
  // 3.4028235677973362e+38 is the largest double below the midpoint: it
  // rounds down to the largest float32, 0x7F7FFFFF.
  const bits = (y) => Array.from(new Uint32Array(y.buffer));
  const x = [3.4028235677973362e38, -3.4028235677973362e38, Infinity, NaN, 1, 2, 3, 4];
  assert.deepEqual(bits(veltrane(x, 3)).slice(0, 4), [0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0x7FC00000]);
  assert.deepEqual(bits(veltrane(Float64Array.from(x), 3)), bits(veltrane(x, 3)));
});

test('periods: with anyPeriod any 32-bit integer, as a number or a bigint', () => {
  const x = Float32Array.from({ length: 16 }, (_, i) => 100 + Math.sin(i));
  const bits = (y) => Array.from(new Uint32Array(y.buffer));
  const anyPeriod = { anyPeriod: true };
  for (const p of [-(2 ** 31), -1, 0, 1, 2 ** 31 - 1])
    assert.deepEqual(bits(highPass(x, BigInt(p), anyPeriod)), bits(highPass(x, p, anyPeriod)));
  assert.deepEqual(bits(veltrane(x, -0, anyPeriod)), bits(veltrane(x, 0, anyPeriod)));
  // Asking changes nothing for a period of 1 or more.
  assert.deepEqual(bits(bandPass(x, 48, 10, anyPeriod)), bits(bandPass(x, 48, 10)));
  const out = new Float32Array(16);
  assert.equal(veltrane(x, 5, { out, anyPeriod: true }), out);
  assert.deepEqual(bits(out), bits(veltrane(x, 5)));
});
