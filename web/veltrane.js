// Veltrane: recursive two-pole filters for price series, bit-exact, in
// JavaScript through WebAssembly.  The computation is the library's own C++
// compiled to wasm32, whose arithmetic is strict IEEE, so the outputs are
// the bits of the native library on every engine.
//
//   import { veltrane, superSmoother, highPass, bandPass } from 'veltrane';
//   const smooth = veltrane(closes, 20);            // a new Float32Array
//   bandPass(closes32, 48, 10, { out: closes32 });  // in place, the same bits
//
// A series is a Float32Array, an array of numbers or any other typed array
// of numbers; it is read as float32 (numbers rounded to nearest).  Periods
// are integers from 1 to 2^31 - 1, as in the Python package and the
// command-line tool; a period below 1 is refused unless `anyPeriod: true`
// is given, which passes any 32-bit integer to the library as it is (0 and
// negative periods then do what the library does).  `out` is a Float32Array
// of the series' length to write into; it may be the input itself.

import { scratch, scratchBase, wasm } from './wasm.js';

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

function describe(v) {
  if (v === null) return 'null';
  if (v === undefined) return 'undefined';
  switch (typeof v) {
    case 'string': return `a string (${JSON.stringify(v.length > 20 ? v.slice(0, 20) + '...' : v)})`;
    case 'number': return String(v);
    case 'bigint': return `${v}n`;
    case 'boolean': return `a boolean (${v})`;
    case 'function': return 'a function';
    case 'symbol': return 'a symbol';
  }
  const name = v.constructor && v.constructor.name;
  return name ? `${/^[AEIOU]/.test(name) ? 'an' : 'a'} ${name}` : 'an object';
}

function period(value, name, anyPeriod) {
  const p = int32(value, name);
  if (p < 1 && !anyPeriod)
    throw new RangeError(`${name} = ${p}: a period is at least 1 bar ` +
                         '({ anyPeriod: true } passes it to the library as it is)');
  return p;
}

function int32(value, name) {
  if (typeof value === 'bigint') {
    if (value < BigInt(INT32_MIN) || value > BigInt(INT32_MAX))
      throw new RangeError(`${name} = ${value} is outside the 32-bit range ` +
                           `[${INT32_MIN}, ${INT32_MAX}]`);
    return Number(value);
  }
  if (typeof value !== 'number' || !Number.isInteger(value))
    throw new TypeError(`${name} must be an integer, not ${describe(value)}`);
  if (value < INT32_MIN || value > INT32_MAX)
    throw new RangeError(`${name} = ${value} is outside the 32-bit range ` +
                         `[${INT32_MIN}, ${INT32_MAX}]`);
  return value;
}

function series(x) {
  if (Array.isArray(x)) {
    for (let i = 0; i < x.length; ++i)
      if (typeof x[i] !== 'number')
        throw new TypeError(`expected a series of numbers: element ${i} is ${describe(x[i])}`);
  } else if (!ArrayBuffer.isView(x) || x instanceof DataView ||
             x instanceof BigInt64Array || x instanceof BigUint64Array) {
    throw new TypeError('expected a Float32Array or an array of numbers, not ' +
                        describe(x));
  }
  if (x.length > INT32_MAX)
    throw new RangeError(`a series of ${x.length} samples is longer than the ` +
                         `library's limit of ${INT32_MAX}`);
  // Only doubles can hold a finite value that float32 rounds to infinity
  // (3.4028235677973366e+38 and beyond in magnitude): refused, as the
  // Python package and the tool refuse it.  Infinities and NaN pass.
  if (Array.isArray(x) || x instanceof Float64Array) {
    for (let i = 0; i < x.length; ++i) {
      const v = x[i];
      if (Number.isFinite(v) && !Number.isFinite(Math.fround(v)))
        throw new RangeError(`value ${v} at index ${i} is beyond the float32 range ` +
                             '(largest finite float32: 3.4028235e+38)');
    }
  }
  return x;
}

// The options object: { out, anyPeriod }, both optional.
function settings(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object')
    throw new TypeError(`options must be an object such as { out }, not ${describe(options)}`);
  for (const key of Object.keys(options))
    if (key !== 'out' && key !== 'anyPeriod')
      throw new TypeError(`unknown option ${JSON.stringify(key)}: the options are out and anyPeriod`);
  if (options.anyPeriod !== undefined && typeof options.anyPeriod !== 'boolean')
    throw new TypeError(`anyPeriod must be true or false, not ${describe(options.anyPeriod)}`);
  return options;
}

function output(out, n) {
  if (out === undefined) return new Float32Array(n);
  if (!(out instanceof Float32Array))
    throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== n)
    throw new RangeError(`out has length ${out.length}, the series needs ${n}`);
  return out;
}

// Copies the series into the scratch region, runs the filter there and
// copies the result into `out`.  In place (out is the input) the library
// filters the one copy in place; otherwise input and output are separate
// arrays in the region.  Everything is checked before anything is written.
function run(x, options, call) {
  const input = series(x);
  const n = input.length;
  const out = output(options.out, n);
  const inPlace = out === input;
  const bytes = 4 * n;
  const buffer = scratch(inPlace ? bytes : 2 * bytes);
  new Float32Array(buffer, scratchBase, n).set(input);
  const result = inPlace ? scratchBase : scratchBase + bytes;
  call(scratchBase, n, result);
  out.set(new Float32Array(buffer, result, n));
  return out;
}

/**
 * Veltrane: the low-lag two-pole smoother (input minus HighPass).
 * Warm-up: y[0..3] = x[0..3].
 */
export function veltrane(x, periodBars, options) {
  const o = settings(options);
  const p = period(periodBars, 'period', o.anyPeriod);
  return run(x, o, (input, n, out) => wasm.Veltrane(input, p, n, out));
}

/**
 * SuperSmoother: two-pole low-pass of the mean of neighbouring samples.
 * Warm-up: y[0..3] = x[0..3].
 */
export function superSmoother(x, periodBars, options) {
  const o = settings(options);
  const p = period(periodBars, 'period', o.anyPeriod);
  return run(x, o, (input, n, out) => wasm.SuperSmoother(input, p, n, out));
}

/** HighPass: two-pole high-pass, around zero.  Warm-up: y[0..3] = +0.0. */
export function highPass(x, periodBars, options) {
  const o = settings(options);
  const p = period(periodBars, 'period', o.anyPeriod);
  return run(x, o, (input, n, out) => wasm.HighPass(input, p, n, out));
}

/**
 * BandPass: HighPass(hpPeriod) then SuperSmoother(ssPeriod), in one pass.
 * Warm-up: y[0..3] = +0.0.
 */
export function bandPass(x, hpPeriod, ssPeriod, options) {
  const o = settings(options);
  const hp = period(hpPeriod, 'hpPeriod', o.anyPeriod);
  const ss = period(ssPeriod, 'ssPeriod', o.anyPeriod);
  return run(x, o, (input, n, out) => wasm.BandPass(input, hp, ss, n, out));
}
