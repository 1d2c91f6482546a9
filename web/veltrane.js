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

// --- Live bars -------------------------------------------------------------

// The engine's filter ids (veltrane_engine.h) by the package's names, and
// the library's names of the filters, for a stream's name.
const FILTER_IDS = { veltrane: 1, superSmoother: 2, highPass: 3, bandPass: 4 };
const FILTER_NAMES = [null, 'veltrane', 'superSmoother', 'highPass', 'bandPass'];
const LIBRARY_NAMES = [null, 'Veltrane', 'SuperSmoother', 'HighPass', 'BandPass'];

/** The bytes of the engine's state and of a snapshot (layouts 2 and 1). */
export const STATE_SIZE = 96;
export const SNAPSHOT_SIZE = 52;
export const SNAPSHOT_SIZE_V1 = 48;

// Where a state call puts what it passes, from the scratch region's start
// (page-aligned): the state (its doubles 8-aligned), push's output, a
// snapshot, then a block's samples.
const AT_STATE = 0;
const AT_PUSH = 96;
const AT_SNAPSHOT = 104;
const AT_BLOCK = 160;

// The engine's sentences for the codes its state functions return
// (veltrane_error_string).
const ENGINE_ERRORS = new Map([
  [-1, 'a required pointer is null, or a single filter was given a smoothing period'],
  [-2, 'unknown filter'],
  [-3, 'the output strides place two outputs on one element, the output is the input in another ' +
       'layout, or the strides describe more than PTRDIFF_MAX bytes'],
  [-6, 'the CPU lacks this kernel'],
  [-7, 'out of memory'],
  [-8, 'not a state made by veltrane_state_init or restore'],
  [-9, 'a snapshot buffer of the wrong size'],
  [-10, 'not a snapshot'],
  [-11, 'a snapshot layout this library does not read'],
  [-12, 'a snapshot with fields that no series produces'],
  [-13, 'a snapshot whose CRC does not match its bytes'],
  [-14, 'a snapshot of another filter or period than expected'],
]);
const ERROR_MISMATCH = -14;

function engineError(what, code) {
  return new Error(`veltrane: ${what}: ${ENGINE_ERRORS.get(code) ?? `error ${code}`}`);
}

// A filter name and its periods as the package checks them: [id, period,
// ssPeriod (0 for a single filter)].
function filterAndPeriods(filter, periods, anyPeriod) {
  if (typeof filter !== 'string' || !Object.hasOwn(FILTER_IDS, filter))
    throw new TypeError(`filter must be one of ${Object.keys(FILTER_IDS).map((f) => `'${f}'`).join(', ')}, ` +
                        `not ${describe(filter)}`);
  const id = FILTER_IDS[filter];
  const names = id === 4 ? ['hpPeriod', 'ssPeriod'] : ['period'];
  if (periods.length !== names.length)
    throw new TypeError(`${filter} takes ${names.length} period${names.length > 1 ? 's' : ''} ` +
                        `(${names.join(', ')}), got ${periods.length}`);
  const p = periods.map((v, i) => period(v, names[i], anyPeriod));
  return [id, p[0], p[1] ?? 0];
}

// The options of the constructor and of restore: { anyPeriod } and
// { expect }, each optional.
function streamOptions(options, allowed) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object' || Array.isArray(options))
    throw new TypeError(`options must be an object such as { ${allowed[0]} }, not ${describe(options)}`);
  for (const key of Object.keys(options))
    if (!allowed.includes(key))
      throw new TypeError(`unknown option ${JSON.stringify(key)}: the options are ${allowed.join(' and ')}`);
  if (options.anyPeriod !== undefined && typeof options.anyPeriod !== 'boolean')
    throw new TypeError(`anyPeriod must be true or false, not ${describe(options.anyPeriod)}`);
  return options;
}

// Calls an engine function on a copy of the state in the module's memory
// and, if it succeeds, keeps the state it leaves; `extra` bytes past the
// block's start must fit.  Returns the memory's buffer as the call left it.
function withState(bytes, extra, what, call) {
  const buffer = scratch(AT_BLOCK + extra);
  new Uint8Array(buffer, scratchBase + AT_STATE, STATE_SIZE).set(bytes);
  const code = call(scratchBase + AT_STATE, buffer);
  if (code !== 0) throw engineError(what, code);
  bytes.set(new Uint8Array(buffer, scratchBase + AT_STATE, STATE_SIZE));
  return buffer;
}

// Set by Stream's static block, for the banks (a lane to a stream and back).
let streamOfState;
let stateOfStream;

/**
 * One filter and its periods, and the place it has reached in a series:
 * fed sample by sample (push) or block by block (run), it gives each
 * sample's output as it comes, and the outputs, however the series is
 * split, are the bits of the one-shot function on the whole series.
 *
 *   const s = new Stream('bandPass', 48, 10);    // or 'veltrane', 20 ...
 *   s.run(history);                              // a Float32Array
 *   const y = s.push(lastClose);                 // a number
 *   const saved = s.snapshot();                  // 52 bytes, any platform
 *   const again = Stream.restore(saved, { expect: ['bandPass', 48, 10] });
 */
export class Stream {
  #state = new Uint8Array(STATE_SIZE);

  // For the banks: a stream of a state's bytes, and a stream's bytes.
  static {
    streamOfState = (bytes) => {
      const s = new Stream('veltrane', 1);
      s.#state.set(bytes);
      return s;
    };
    stateOfStream = (s) => s.#state;
  }

  constructor(filter, ...rest) {
    const options = rest.length && typeof rest[rest.length - 1] === 'object' &&
                    rest[rest.length - 1] !== null ? rest.pop() : undefined;
    const o = streamOptions(options, ['anyPeriod']);
    const [id, p, ss] = filterAndPeriods(filter, rest, o.anyPeriod);
    withState(this.#state, 0, 'init', (at) => wasm.veltrane_state_init(at, id, p, ss));
  }

  #view() {
    return new DataView(this.#state.buffer);
  }

  /** The filter: 'veltrane', 'superSmoother', 'highPass' or 'bandPass'. */
  get filter() {
    return FILTER_NAMES[this.#view().getInt32(56, true)];
  }

  /** The periods: [period], or [hpPeriod, ssPeriod] for bandPass. */
  get periods() {
    const v = this.#view();
    return v.getInt32(56, true) === 4 ? [v.getInt32(60, true), v.getInt32(64, true)]
                                      : [v.getInt32(60, true)];
  }

  /** Samples fed since creation or reset(), exact (it stops at 2^64 - 1). */
  get count() {
    return this.#view().getBigUint64(48, true);
  }

  /** The output's name: 'Veltrane(20)', 'BandPass(48,10)'. */
  get name() {
    return `${LIBRARY_NAMES[this.#view().getInt32(56, true)]}(${this.periods.join(',')})`;
  }

  /** Feeds one sample (a number, rounded to float32) and returns its output. */
  push(x) {
    if (typeof x !== 'number')
      throw new TypeError(`a sample must be a number, not ${describe(x)}`);
    if (Number.isFinite(x) && !Number.isFinite(Math.fround(x)))
      throw new RangeError(`value ${x} is beyond the float32 range (largest finite float32: 3.4028235e+38)`);
    let y;
    withState(this.#state, 0, 'push', (at, buffer) => {
      // The sample goes as an f32 argument: the number rounded to nearest.
      const code = wasm.veltrane_state_push(at, x, scratchBase + AT_PUSH);
      y = new Float32Array(buffer, scratchBase + AT_PUSH, 1)[0];
      return code;
    });
    return y;
  }

  /**
   * Feeds a block (a series as the functions take it) and returns its
   * outputs: `options.out` if given (which may be the block itself), else
   * a new Float32Array.
   */
  run(x, options) {
    const o = streamOptions(options, ['out']);
    const input = series(x);
    const n = input.length;
    const out = output(o.out, n);
    const bytes = 4 * n;
    withState(this.#state, 2 * bytes, 'run', (at, buffer) => {
      const from = scratchBase + AT_BLOCK;
      new Float32Array(buffer, from, n).set(input);
      const code = wasm.veltrane_state_run(at, from, n, from + bytes);
      if (code === 0) out.set(new Float32Array(buffer, from + bytes, n));
      return code;
    });
    return out;
  }

  /** Back to the start of a series: the same filter and periods, count 0. */
  reset() {
    withState(this.#state, 0, 'reset', (at) => wasm.veltrane_state_reset(at));
  }

  /** An independent stream at the same place of the same series. */
  copy() {
    const twin = new Stream('veltrane', 1);
    twin.#state.set(this.#state);
    return twin;
  }

  /**
   * The state as the engine's 52-byte snapshot: a fixed little-endian
   * layout, the same on every platform, ending in a CRC-32C of the rest.
   */
  snapshot() {
    const data = new Uint8Array(SNAPSHOT_SIZE);
    withState(this.#state, 0, 'snapshot', (at, buffer) => {
      const code = wasm.veltrane_state_snapshot(at, scratchBase + AT_SNAPSHOT, SNAPSHOT_SIZE);
      if (code === 0) data.set(new Uint8Array(buffer, scratchBase + AT_SNAPSHOT, SNAPSHOT_SIZE));
      return code;
    });
    return data;
  }

  /**
   * The stream a snapshot holds (the bytes of snapshot(), or the 48 of
   * layout 1).  A snapshot the engine does not take throws an Error that
   * says why; with `expect: [filter, ...periods]`, one of another filter
   * or periods throws too.
   */
  static restore(snapshot, options) {
    if (!(snapshot instanceof Uint8Array) && !(snapshot instanceof ArrayBuffer))
      throw new TypeError(`a snapshot is a Uint8Array or an ArrayBuffer, not ${describe(snapshot)}`);
    const data = snapshot instanceof ArrayBuffer ? new Uint8Array(snapshot) : snapshot;
    const o = streamOptions(options, ['expect']);
    let expected;
    if (o.expect !== undefined) {
      if (!Array.isArray(o.expect))
        throw new TypeError(`expect must be an array such as ['bandPass', 48, 10], not ${describe(o.expect)}`);
      expected = filterAndPeriods(o.expect[0], o.expect.slice(1), true);
    }
    if (data.length !== SNAPSHOT_SIZE && data.length !== SNAPSHOT_SIZE_V1)
      throw engineError(`restore (${data.length} bytes; a snapshot is ${SNAPSHOT_SIZE}, ` +
                        `or ${SNAPSHOT_SIZE_V1} of layout 1)`, -9);
    const restored = new Uint8Array(STATE_SIZE);
    withState(restored, 0, 'restore', (at, buffer) => {
      new Uint8Array(buffer, scratchBase + AT_SNAPSHOT, data.length).set(data);
      const from = scratchBase + AT_SNAPSHOT;
      const code = expected
        ? wasm.veltrane_state_restore_expect(at, from, data.length, ...expected)
        : wasm.veltrane_state_restore(at, from, data.length);
      if (code === ERROR_MISMATCH) {
        const held = Stream.restore(data);
        throw new Error(`veltrane: restore: the snapshot holds ${held.name}, not the expected ` +
                        `${LIBRARY_NAMES[expected[0]]}(${expected[0] === 4 ? expected.slice(1) : expected[1]})`);
      }
      return code;
    });
    const s = new Stream('veltrane', 1);
    s.#state.set(restored);
    return s;
  }

  toString() {
    return `Stream(${this.name}, count ${this.count})`;
  }
}

// --- Batches and banks -------------------------------------------------------

// The engine's kernels by name (veltrane_engine.h's VELTRANE_KERNEL_*): the
// module has the scalar one and simd128's.
const KERNELS = { auto: 0, scalar: 1, simd128: 5 };
const KERNEL_NAMES = [null, 'scalar', 'sse2', 'avx2', 'avx512', 'simd128'];

// The one context of the batch calls and banks, made at the first call (in
// WebAssembly it has no threads: the calls run on this one).
let context = 0;
function ctx() {
  if (context === 0) {
    context = wasm.veltrane_context_create(1);
    if (context === 0) throw new Error('veltrane: cannot make the engine\'s context');
  }
  return context;
}

/**
 * The kernel of sweep, block and Bank: 'simd128' (the default, 'auto') or
 * 'scalar'.  Both give the same bits; returns the kernel used before.
 */
export function setKernel(name) {
  if (typeof name !== 'string' || !Object.hasOwn(KERNELS, name))
    throw new TypeError(`kernel must be one of ${Object.keys(KERNELS).map((k) => `'${k}'`).join(', ')}, ` +
                        `not ${describe(name)}`);
  const before = getKernel();
  const code = wasm.veltrane_context_set_kernel(ctx(), KERNELS[name]);
  if (code !== 0) throw engineError('setKernel', code);
  return before;
}

/** The kernel the batch calls and banks use: 'simd128' or 'scalar'. */
export function getKernel() {
  return KERNEL_NAMES[wasm.veltrane_context_kernel(ctx())];
}

// Period sets a grid call takes at most: the poles of that many fit the
// module's heap (web/heap.cpp), whatever the list's length.
const MAX_SETS = 4096;
// Output bytes a call writes into the module's memory at most (longer
// sweeps go in several calls): the memory grows no further for them.
const CALL_BYTES = 64 << 20;

// The options of the batch calls: { out, anyPeriod }.
function batchOptions(options) {
  return settings(options);
}

// The trailing options object of a call with periods before it: a plain
// object (not an array) last.
function splitOptions(rest) {
  const last = rest[rest.length - 1];
  if (rest.length && typeof last === 'object' && last !== null && !Array.isArray(last) &&
      !ArrayBuffer.isView(last))
    return [rest.slice(0, -1), last];
  return [rest, undefined];
}

// An array of periods (an Array or a typed array of integers), checked.
function periodList(v, name) {
  if (!Array.isArray(v) && !(ArrayBuffer.isView(v) && !(v instanceof DataView)))
    throw new TypeError(`${name} must be an array of periods, not ${describe(v)}`);
  return v;
}

function filterId(filter) {
  if (typeof filter !== 'string' || !Object.hasOwn(FILTER_IDS, filter))
    throw new TypeError(`filter must be one of ${Object.keys(FILTER_IDS).map((f) => `'${f}'`).join(', ')}, ` +
                        `not ${describe(filter)}`);
  return FILTER_IDS[filter];
}

// The periods of `count` lanes as an Int32Array of count (or 2 * count for
// bandPass, high-pass then smoothing) ints, from the arguments after the
// count: one period (pair) for all; an array of one per lane (for
// bandPass an array of [hpPeriod, ssPeriod] pairs, or two arrays, or an
// array and a number); `what` names a lane ('series', 'lane').
function lanePeriods(id, filter, args, count, what, anyPeriod) {
  const names = id === 4 ? ['hpPeriod', 'ssPeriod'] : ['period'];
  const per = names.length;
  const out = new Int32Array(count * per);
  if (id === 4 && args.length === 1 && Array.isArray(args[0])) {
    const pairs = args[0];
    if (pairs.length !== count)
      throw new RangeError(`${filter}: ${pairs.length} period pairs for ${count} ${what}`);
    for (let l = 0; l < count; ++l) {
      const pair = pairs[l];
      if (!Array.isArray(pair) || pair.length !== 2)
        throw new TypeError(`periods[${l}] must be a pair [hpPeriod, ssPeriod], not ${describe(pair)}`);
      out[2 * l] = period(pair[0], `periods[${l}][0] (hpPeriod)`, anyPeriod);
      out[2 * l + 1] = period(pair[1], `periods[${l}][1] (ssPeriod)`, anyPeriod);
    }
    return out;
  }
  if (args.length !== per)
    throw new TypeError(`${filter} takes ${per} period${per > 1 ? 's' : ''} (${names.join(', ')}), ` +
                        `each one for all ${what} or an array of one per ${what === 'series' ? 'series' : 'lane'}` +
                        `, got ${args.length} argument${args.length === 1 ? '' : 's'}`);
  for (let j = 0; j < per; ++j) {
    const a = args[j];
    if (typeof a === 'number' || typeof a === 'bigint') {
      const p = period(a, names[j], anyPeriod);
      for (let l = 0; l < count; ++l) out[l * per + j] = p;
      continue;
    }
    const list = periodList(a, names[j]);
    if (list.length !== count)
      throw new RangeError(`${names[j]}: ${list.length} periods for ${count} ${what}`);
    for (let l = 0; l < count; ++l) out[l * per + j] = period(list[l], `${names[j]}[${l}]`, anyPeriod);
  }
  return out;
}

// A call's arrays in the module's scratch region, each at an offset
// aligned to 64 bytes: [name, bytes] pairs to byte offsets and the buffer.
function arrange(sizes) {
  const at = [];
  let end = 0;
  for (const bytes of sizes) {
    at.push(end);
    if (!Number.isSafeInteger(end + bytes))
      throw new RangeError('the call needs more WebAssembly memory than wasm32 addresses (4 GiB)');
    end += Math.ceil(bytes / 64) * 64;
  }
  const buffer = scratch(end);
  return { at: at.map((a) => scratchBase + a), buffer };
}

// The largest number of samples a batch output holds: the limit of a
// series (2^31 - 1).
function checkTotal(total, what) {
  if (total > INT32_MAX)
    throw new RangeError(`${what} gives ${total} samples, more than the limit of ${INT32_MAX}`);
}

function batchOutput(out, n, what) {
  if (out === undefined) return new Float32Array(n);
  if (!(out instanceof Float32Array))
    throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== n)
    throw new RangeError(`out has length ${out.length}, ${what} needs ${n}`);
  return out;
}

/**
 * One filter over many periods: row p of the result (periods.length rows
 * of x.length samples) is, bit for bit, the filter on x under periods[p]
 * (for 'bandPass' an array of [hpPeriod, ssPeriod] pairs).
 *
 *   const rows = sweep('superSmoother', closes, [10, 20, 50]);
 *   rows.subarray(x.length, 2 * x.length);   // superSmoother(closes, 20)
 */
export function sweep(filter, x, periods, options) {
  const id = filterId(filter);
  const o = batchOptions(options);
  const input = series(x);
  const list = periodList(periods, 'periods');
  const sets = list.length;
  const n = input.length;
  checkTotal(sets * n, `a sweep of ${sets} periods over ${n} samples`);
  const p = id === 4 ? lanePeriods(id, filter, [list], sets, 'periods', o.anyPeriod)
                     : lanePeriods(id, filter, [list], sets, 'periods', o.anyPeriod);
  const out = batchOutput(o.out, sets * n, `a sweep of ${sets} periods over ${n} samples`);
  if (sets === 0 || n === 0) return out;
  const per = id === 4 ? 2 : 1;
  const chunk = Math.max(1, Math.min(MAX_SETS, Math.floor(CALL_BYTES / (4 * n))));
  const k = Math.min(chunk, sets);
  const { at: [xAt, pAt, yAt], buffer } = arrange([4 * n, 4 * per * k, 4 * k * n]);
  new Float32Array(buffer, xAt, n).set(input);
  const c = ctx();
  for (let from = 0; from < sets; from += k) {
    const m = Math.min(k, sets - from);
    new Int32Array(buffer, pAt, per * m).set(p.subarray(per * from, per * (from + m)));
    const code = wasm.veltrane_filter_grid(c, id, xAt, 0, 1, pAt, m, 1, n, yAt, n, 0, 1);
    if (code !== 0) throw engineError('sweep', code);
    out.set(new Float32Array(buffer, yAt, m * n), from * n);
  }
  return out;
}

// A block's shape: { series, length, layout }, its product the length of x.
function blockShape(shape, n) {
  if (shape === null || typeof shape !== 'object' || Array.isArray(shape))
    throw new TypeError(`shape must be an object such as { series, length, layout: 'rows' }, ` +
                        `not ${describe(shape)}`);
  for (const key of Object.keys(shape))
    if (key !== 'series' && key !== 'length' && key !== 'layout')
      throw new TypeError(`unknown shape key ${JSON.stringify(key)}: the keys are series, length and layout`);
  const series = int32(shape.series, 'shape.series');
  const length = int32(shape.length, 'shape.length');
  if (series < 0 || length < 0)
    throw new RangeError(`shape.series = ${series}, shape.length = ${length}: sizes are at least 0`);
  if (shape.layout !== 'rows' && shape.layout !== 'columns')
    throw new TypeError(`shape.layout must be 'rows' or 'columns', not ${describe(shape.layout)}`);
  if (series * length !== n)
    throw new RangeError(`a block of ${series} series of ${length} samples is ${series * length} ` +
                         `samples, the input has ${n}`);
  return { series, length, rows: shape.layout === 'rows' };
}

// Whether every lane has the periods of lane 0.
function samePeriods(p, per) {
  for (let i = per; i < p.length; ++i)
    if (p[i] !== p[i % per]) return false;
  return true;
}

/**
 * Many series of one block, each filtered on its own: shape = { series,
 * length, layout } ('rows': series s at x[s * length ...]; 'columns':
 * sample t of series s at x[t * series + s]), the output of the same shape
 * and layout, each series bit for bit the one-series function.  Periods:
 * one period (pair) for all, or an array of one per series.
 *
 *   const y = block('veltrane', closes, { series: 500, length: 250, layout: 'columns' }, 20);
 */
export function block(filter, x, shape, ...rest) {
  const id = filterId(filter);
  const [args, options] = splitOptions(rest);
  const o = batchOptions(options);
  const input = series(x);
  const n = input.length;
  const { series: count, length, rows } = blockShape(shape, n);
  const p = lanePeriods(id, filter, args, count, 'series', o.anyPeriod);
  const out = batchOutput(o.out, n, `a block of ${count} series of ${length} samples`);
  if (n === 0) return out;
  const per = id === 4 ? 2 : 1;
  const c = ctx();
  // Strides in floats: between series, between samples.
  const seriesStride = rows ? length : 1;
  const sampleStride = rows ? 1 : count;
  if (samePeriods(p, per)) {
    // One period set: the block call (in place in the module's memory).
    const { at: [xAt, pAt], buffer } = arrange([4 * n, 4 * per]);
    new Float32Array(buffer, xAt, n).set(input);
    new Int32Array(buffer, pAt, per).set(p.subarray(0, per));
    const code = wasm.veltrane_filter_block(c, id, xAt, seriesStride, sampleStride, pAt, count, length,
                                            xAt, seriesStride, sampleStride);
    if (code !== 0) throw engineError('block', code);
    out.set(new Float32Array(buffer, xAt, n));
    return out;
  }
  // A period set per series: a bank of a lane per series, run over the
  // samples as bars (the same bits: a lane is a stream).
  const bankBytes = wasm.veltrane_bank_size(count);
  if (bankBytes === 0) throw new RangeError(`a bank of ${count} lanes is larger than wasm32 addresses`);
  const { at: [bankAt, pAt, xAt], buffer } = arrange([bankBytes, 4 * p.length, 4 * n]);
  new Int32Array(buffer, pAt, p.length).set(p);
  let code = wasm.veltrane_bank_init(bankAt, bankBytes, id, count, pAt);
  if (code !== 0) throw engineError('block', code);
  new Float32Array(buffer, xAt, n).set(input);
  code = wasm.veltrane_bank_run(c, bankAt, xAt, sampleStride, seriesStride, 0, 0, 0, length,
                                xAt, sampleStride, seriesStride);
  if (code !== 0) throw engineError('block', code);
  out.set(new Float32Array(buffer, xAt, n));
  return out;
}

// A mask: a Uint8Array of `n` bytes (nonzero: the lane has the bar), or
// undefined for every lane.
function laneMask(mask, n, what) {
  if (mask === undefined || mask === null) return undefined;
  if (!(mask instanceof Uint8Array))
    throw new TypeError(`mask must be a Uint8Array, not ${describe(mask)}`);
  if (mask.length !== n)
    throw new RangeError(`mask has length ${mask.length}, ${what} needs ${n}`);
  return mask;
}

/**
 * `lanes` streams of one filter side by side, each with periods of its
 * own, fed a bar of all lanes at a time: a lane's outputs are the bits of
 * a Stream (and of the one-series function) on the bars it was given.
 *
 *   const bank = new Bank('superSmoother', 500, 20);   // or an array of 500 periods
 *   const y = bank.push(closes);                       // a Float32Array of 500
 *   const s = bank.get(7);                             // lane 7 as a Stream
 */
export class Bank {
  #bytes;
  #lanes;
  #filter;

  constructor(filter, lanes, ...rest) {
    const id = filterId(filter);
    const [args, options] = splitOptions(rest);
    const o = streamOptions(options, ['anyPeriod']);
    const n = int32(lanes, 'lanes');
    if (n < 0) throw new RangeError(`lanes = ${n}: a bank has at least 0 lanes`);
    const p = lanePeriods(id, filter, args, n, 'lanes', o.anyPeriod);
    const size = wasm.veltrane_bank_size(n);
    if (size === 0) throw new RangeError(`a bank of ${n} lanes is larger than wasm32 addresses`);
    const { at: [bankAt, pAt], buffer } = arrange([size, 4 * p.length]);
    new Int32Array(buffer, pAt, p.length).set(p);
    const code = wasm.veltrane_bank_init(bankAt, size, id, n, pAt);
    if (code !== 0) throw engineError('Bank', code);
    this.#bytes = new Uint8Array(buffer.slice(bankAt, bankAt + size));
    this.#lanes = n;
    this.#filter = filter;
  }

  /** The number of lanes. */
  get lanes() {
    return this.#lanes;
  }

  /** The filter: 'veltrane', 'superSmoother', 'highPass' or 'bandPass'. */
  get filter() {
    return this.#filter;
  }

  // Calls the engine on a copy of the bank in the module's memory, with
  // `sizes` more arrays after it; keeps the bank the call leaves if it
  // succeeds.  `call` gets the bank's address, those of the arrays and the
  // buffer, and returns the engine's code.
  #call(what, sizes, call) {
    const { at: [bankAt, ...at], buffer } = arrange([this.#bytes.length, ...sizes]);
    new Uint8Array(buffer, bankAt, this.#bytes.length).set(this.#bytes);
    const code = call(bankAt, at, buffer);
    if (code !== 0) throw engineError(what, code);
    this.#bytes.set(new Uint8Array(buffer, bankAt, this.#bytes.length));
    return buffer;
  }

  /**
   * One bar: row[l] is lane l's sample (a series of `lanes` samples);
   * returns the lanes' outputs.  With a mask (a Uint8Array of `lanes`
   * bytes), a lane whose byte is 0 has no bar: it stays as it was, and its
   * output is NaN.
   */
  push(row, mask) {
    const input = series(row);
    const n = this.#lanes;
    if (input.length !== n)
      throw new RangeError(`a bar of ${input.length} samples for a bank of ${n} lanes`);
    const m = laneMask(mask, n, `a bank of ${n} lanes`);
    const out = new Float32Array(n);
    if (m) out.fill(NaN);
    if (n === 0) return out;
    this.#call('push', [4 * n, 4 * n, n], (bankAt, [xAt, yAt, mAt], buffer) => {
      new Float32Array(buffer, xAt, n).set(input);
      new Float32Array(buffer, yAt, n).set(out);
      if (m) new Uint8Array(buffer, mAt, n).set(m);
      const code = wasm.veltrane_bank_push(ctx(), bankAt, xAt, 1, m ? mAt : 0, yAt, 1);
      if (code === 0) out.set(new Float32Array(buffer, yAt, n));
      return code;
    });
    return out;
  }

  /**
   * `bars` bars at once: block[b * lanes + l] is lane l's sample at bar b
   * (a row a bar); returns bars * lanes outputs in the same layout.  A mask
   * of bars * lanes bytes, in the same layout, as push's.
   */
  run(block, bars, mask) {
    const input = series(block);
    const b = int32(bars, 'bars');
    if (b < 0) throw new RangeError(`bars = ${b}: at least 0`);
    const n = this.#lanes;
    if (b * n !== input.length)
      throw new RangeError(`${b} bars of ${n} lanes are ${b * n} samples, the block has ${input.length}`);
    const m = laneMask(mask, b * n, `${b} bars of ${n} lanes`);
    const out = new Float32Array(b * n);
    if (m) out.fill(NaN);
    if (b * n === 0) return out;
    const total = b * n;
    this.#call('run', [4 * total, 4 * total, total], (bankAt, [xAt, yAt, mAt], buffer) => {
      new Float32Array(buffer, xAt, total).set(input);
      new Float32Array(buffer, yAt, total).set(out);
      if (m) new Uint8Array(buffer, mAt, total).set(m);
      const code = wasm.veltrane_bank_run(ctx(), bankAt, xAt, n, 1, m ? mAt : 0, n, 1, b, yAt, n, 1);
      if (code === 0) out.set(new Float32Array(buffer, yAt, total));
      return code;
    });
    return out;
  }

  #lane(lane) {
    const l = int32(lane, 'lane');
    if (l < 0 || l >= this.#lanes)
      throw new RangeError(`lane ${l} is outside the bank's lanes 0 to ${this.#lanes - 1}`);
    return l;
  }

  /** Lane `lane` as a Stream: the very state a Stream fed its bars would have. */
  get(lane) {
    const l = this.#lane(lane);
    let state;
    this.#call('get', [STATE_SIZE], (bankAt, [sAt], buffer) => {
      const code = wasm.veltrane_bank_get(bankAt, l, sAt);
      if (code === 0) state = new Uint8Array(buffer.slice(sAt, sAt + STATE_SIZE));
      return code;
    });
    return streamOfState(state);
  }

  /** Puts a Stream (of the bank's filter) into lane `lane`, which goes on from it. */
  put(lane, stream) {
    const l = this.#lane(lane);
    if (!(stream instanceof Stream))
      throw new TypeError(`put takes a Stream, not ${describe(stream)}`);
    if (stream.filter !== this.#filter)
      throw new Error(`veltrane: put: a ${stream.filter} stream into a bank of ${this.#filter}`);
    const state = stateOfStream(stream);
    this.#call('put', [STATE_SIZE], (bankAt, [sAt], buffer) => {
      new Uint8Array(buffer, sAt, STATE_SIZE).set(state);
      return wasm.veltrane_bank_put(bankAt, l, sAt);
    });
  }

  /**
   * The bank as the engine's snapshot (16 + 40 * lanes bytes): the same
   * bytes on every platform, ending in a CRC-32C of the rest.
   */
  snapshot() {
    const size = wasm.veltrane_bank_snapshot_size(this.#lanes);
    let data;
    this.#call('snapshot', [size], (bankAt, [sAt], buffer) => {
      const code = wasm.veltrane_bank_snapshot(bankAt, sAt, size);
      if (code === 0) data = new Uint8Array(buffer.slice(sAt, sAt + size));
      return code;
    });
    return data;
  }

  /**
   * The bank a snapshot holds (the bytes of snapshot()).  A snapshot the
   * engine does not take throws an Error that says why.
   */
  static restore(snapshot) {
    if (!(snapshot instanceof Uint8Array) && !(snapshot instanceof ArrayBuffer))
      throw new TypeError(`a snapshot is a Uint8Array or an ArrayBuffer, not ${describe(snapshot)}`);
    const data = snapshot instanceof ArrayBuffer ? new Uint8Array(snapshot) : snapshot;
    // The lanes it names, if its size is theirs (else the engine says
    // what is wrong, given a bank of no lanes).
    const named = data.length >= 16 ? new DataView(data.buffer, data.byteOffset, 16).getUint32(8, true) : 0;
    const lanes = named <= INT32_MAX && data.length === 16 + 40 * named ? named : 0;
    const size = wasm.veltrane_bank_size(lanes);
    const { at: [bankAt, sAt], buffer } = arrange([size, data.length]);
    new Uint8Array(buffer, sAt, data.length).set(data);
    const code = wasm.veltrane_bank_restore(bankAt, size, sAt, data.length);
    if (code !== 0) throw engineError('Bank.restore', code);
    const bytes = new Uint8Array(buffer.slice(bankAt, bankAt + size));
    const bank = new Bank('veltrane', 0, 1);
    bank.#bytes = bytes;
    bank.#lanes = lanes;
    // The filter, at offset 6 (the engine has checked it).
    bank.#filter = FILTER_NAMES[new DataView(data.buffer, data.byteOffset, 16).getUint16(6, true)];
    return bank;
  }

  toString() {
    return `Bank(${this.#filter}, ${this.#lanes} lanes)`;
  }
}
