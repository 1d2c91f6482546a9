// The cross-platform battery (tests/battery/) in WebAssembly: every job of
// its table, tests/battery/expected.txt, run by the module's four exports
// and, where the job's count is the series' length, by the package's
// functions, by a Stream fed the series in blocks, and by the engine's
// batches and banks on both kernels (sweep, block, Bank), with the output
// hashed as the native battery hashes it.  The
// series are made here as battery.cpp makes them, from integers and bit
// patterns alone.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';

import { Bank, Stream, bandPass, block, highPass, setKernel, superSmoother, sweep, veltrane } from '../veltrane.js';
import { scratch, scratchBase, wasm } from '../wasm.js';

const TABLE = new URL('../../tests/battery/expected.txt', import.meta.url);

// battery.cpp's fixed 32-bit LCG (Numerical Recipes' constants).
function lcg(seed) {
  let state = seed >>> 0;
  return () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0);
}

const fromFloats = (values) => new Uint32Array(Float32Array.from(values).buffer);

// name -> the series' samples as float32 bit patterns.
function makeSeries() {
  const all = new Map();
  // The first 64 daily closes of data/daily-ohlcv.csv, as floats.
  all.set('close64', Uint32Array.from([
    0x40451eb8, 0x40470a3d, 0x4045c28f, 0x40466666, 0x40470a3d, 0x404a3d71, 0x404e147b, 0x404eb852,
    0x40547ae1, 0x40533333, 0x40547ae1, 0x4050a3d7, 0x404a3d71, 0x40500000, 0x40528f5c, 0x4053d70a,
    0x40547ae1, 0x4057ae14, 0x405ae148, 0x405ae148, 0x405c28f6, 0x405a3d71, 0x4059999a, 0x405b851f,
    0x405d70a4, 0x4058f5c3, 0x405b851f, 0x405e147b, 0x405eb852, 0x40600000, 0x40651eb8, 0x40628f5c,
    0x4060a3d7, 0x405f5c29, 0x405eb852, 0x405d70a4, 0x405d70a4, 0x405ccccd, 0x40600000, 0x405f5c29,
    0x4060a3d7, 0x40633333, 0x405eb852, 0x405f5c29, 0x405c28f6, 0x4059999a, 0x4059999a, 0x4058f5c3,
    0x405ae148, 0x4057ae14, 0x4055c28f, 0x40547ae1, 0x404f5c29, 0x4055c28f, 0x40570a3d, 0x405a3d71,
    0x4057ae14, 0x40533333, 0x40547ae1, 0x40566666, 0x405ae148, 0x405851ec, 0x4058f5c3, 0x40551eb8]));
  const ramp = (n, f) => fromFloats(Array.from({ length: n }, (_, i) => f(i)));
  all.set('line', ramp(64, (i) => 100 + i));
  all.set('const', ramp(48, () => 7.25));
  all.set('step', ramp(64, (i) => (i < 12 ? 1 : 3)));
  all.set('alternate', ramp(64, (i) => (i % 2 === 0 ? 2 : 5)));
  // NaN payloads (quiet and signalling), -0, subnormals, infinities, values
  // whose float sums overflow.
  all.set('special', Uint32Array.from([
    0x7FC12345, 0xFF800001, 0x80000000, 0x00000001, 0x007FFFFF, 0x80000001, 0x00000000, 0x3F800000,
    0x7F7FFFFF, 0x7F7FFFFF, 0x3F800000, 0xFF7FFFFF, 0x40000000, 0x7F800000, 0x3F800000, 0x3F800000]));
  all.set('tiny', Uint32Array.from({ length: 32 }, (_, i) => i + 1)); // the smallest subnormals
  all.set('huge', Uint32Array.from({ length: 24 }, (_, i) => (i % 3 ? 0x7F61B1E6 : 0xFF61B1E6))); // +-3.0e38
  const late = [...fromFloats(Array.from({ length: 20 }, (_, i) => 10 + (i % 5)))];
  all.set('nan_late', Uint32Array.from([...late, 0x7FC00001, ...fromFloats(Array(11).fill(10))]));
  // A random walk of a price in steps of 1/128, exact in float; then
  // arbitrary bit patterns from the same generator.
  const next = lcg(20261222);
  let level = 100 * 128;
  all.set('walk', ramp(4096, () => (level += (next() >>> 25) - 64) / 128));
  all.set('bits', Uint32Array.from({ length: 512 }, next));
  return all;
}

// FNV-1a, 64 bits, over bytes, in two 32-bit halves:
// h * (2^40 + 0x1B3) mod 2^64.
function fnv1a(bytes) {
  let hi = 0xcbf29ce4, lo = 0x84222325; // offset basis 0xCBF29CE484222325
  for (const byte of bytes) {
    lo = (lo ^ byte) >>> 0;
    const t = lo * 0x1b3; // below 2^41: exact in a double
    hi = (Math.imul(hi, 0x1b3) + Math.floor(t / 0x100000000) + (lo << 8)) >>> 0;
    lo = t >>> 0;
  }
  return hi.toString(16).padStart(8, '0') + lo.toString(16).padStart(8, '0');
}

// The battery's hash of an output: each 32-bit word fed low byte first,
// whatever the byte order of the machine.
function hashWords(words) {
  const bytes = new Uint8Array(4 * words.length);
  words.forEach((w, i) => {
    for (let k = 0; k < 4; ++k) bytes[4 * i + k] = (w >>> (8 * k)) & 0xff;
  });
  return fnv1a(bytes);
}

const UNWRITTEN = 0xffffffff;

function readTable() {
  return readFileSync(TABLE, 'utf8').split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const words = line.trim().split(' ');
      const filter = words[0];
      const periods = words.slice(1, filter === 'BandPass' ? 3 : 2).map(Number);
      const [name, count, hash] = words.slice(periods.length + 1);
      return { line, filter, periods, name, count: Number(count), hash };
    });
}

const series = makeSeries();
const jobs = readTable();

// The export itself, as the native battery calls it: the series and an
// output preset to 0xFFFFFFFF in the module's memory, the job's count as
// it is (zero and negative counts included).
function runExport({ filter, periods, count }, x) {
  const bytes = 4 * x.length;
  const memory = scratch(2 * bytes);
  new Uint32Array(memory, scratchBase, x.length).set(x);
  new Uint32Array(memory, scratchBase + bytes, x.length).fill(UNWRITTEN);
  wasm[filter](scratchBase, ...periods, count, scratchBase + bytes);
  return new Uint32Array(memory, scratchBase + bytes, x.length);
}

const PACKAGE = { Veltrane: veltrane, SuperSmoother: superSmoother, HighPass: highPass, BandPass: bandPass };

function runPackage({ filter, periods }, x) {
  const out = new Float32Array(x.length).fill(NaN);
  PACKAGE[filter](new Float32Array(x.buffer), ...periods, { out, anyPeriod: true });
  return new Uint32Array(out.buffer);
}

// A Stream of the job's filter, fed the series in blocks of 3, 1, 0 and 7
// samples over and over (splits inside the warm-up, empty blocks).
const STREAM_NAMES = { Veltrane: 'veltrane', SuperSmoother: 'superSmoother', HighPass: 'highPass',
                       BandPass: 'bandPass' };
function runStream({ filter, periods }, x) {
  const s = new Stream(STREAM_NAMES[filter], ...periods, { anyPeriod: true });
  const input = new Float32Array(x.buffer, x.byteOffset, x.length);
  const out = new Float32Array(x.length);
  const sizes = [3, 1, 0, 7];
  for (let at = 0, k = 0; at < x.length; ++k) {
    const n = Math.min(sizes[k % sizes.length], x.length - at);
    out.set(s.run(input.subarray(at, at + n)), at);
    at += n;
  }
  return new Uint32Array(out.buffer);
}

function differences(run, select = () => true) {
  const wrong = [];
  for (const job of jobs.filter(select)) {
    const got = hashWords(run(job, series.get(job.name)));
    if (got !== job.hash) wrong.push(`${job.line}: got ${got}`);
  }
  return wrong;
}

test('the hash is the battery\'s FNV-1a', () => {
  // The published test vectors of FNV-1a 64, and a word fed low byte first.
  const bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  assert.equal(fnv1a(bytes('')), 'cbf29ce484222325');
  assert.equal(fnv1a(bytes('a')), 'af63dc4c8601ec8c');
  assert.equal(fnv1a(bytes('foobar')), '85944171f73967e8');
  assert.equal(hashWords(Uint32Array.of(0x64636261)), fnv1a(bytes('abcd')));
});

test('the table\'s jobs name the battery\'s series and filters', () => {
  assert.deepEqual([...new Set(jobs.map((j) => j.name))].sort(), [...series.keys()].sort());
  assert.deepEqual([...new Set(jobs.map((j) => j.filter))].sort(),
                   ['BandPass', 'HighPass', 'SuperSmoother', 'Veltrane']);
  for (const j of jobs) assert.match(j.hash, /^[0-9a-f]{16}$/, j.line);
});

test('every battery job: the exports give the table\'s hash', () => {
  assert.deepEqual(differences(runExport), []);
});

test('every battery job over a whole series: the package gives the table\'s hash', () => {
  const whole = (j) => j.count === series.get(j.name).length;
  assert.deepEqual(differences(runPackage, whole), []);
});

test('every battery job over a whole series: a Stream fed in blocks gives the table\'s hash', () => {
  const whole = (j) => j.count === series.get(j.name).length;
  assert.deepEqual(differences(runStream, whole), []);
});

// The engine's calls on the whole-series jobs, grouped by filter and series
// (a group's periods are one call's): each job's output row is hashed.
const KERNELS = ['scalar', 'simd128'];

function groups() {
  const by = new Map();
  for (const j of jobs) {
    const x = series.get(j.name);
    if (j.count !== x.length) continue;
    const key = `${j.filter} ${j.name}`;
    if (!by.has(key)) by.set(key, { filter: STREAM_NAMES[j.filter], x, jobs: [] });
    by.get(key).jobs.push(j);
  }
  return [...by.values()];
}

// Runs `run(group)` (which returns one Uint32Array row per job) on every
// group under each kernel; the jobs whose row does not hash as the table.
function engineDifferences(run) {
  const wrong = [];
  for (const kernel of KERNELS) {
    setKernel(kernel);
    for (const g of groups()) {
      const rows = run(g);
      g.jobs.forEach((j, i) => {
        const got = hashWords(rows[i]);
        if (got !== j.hash) wrong.push(`${kernel}: ${j.line}: got ${got}`);
      });
    }
  }
  setKernel('auto');
  return wrong;
}

const floats = (x) => new Float32Array(x.buffer, x.byteOffset, x.length);
const pairsOf = (g) => g.jobs.map((j) => (j.periods.length === 2 ? j.periods : j.periods[0]));

test('every battery job over a whole series: sweep gives the table\'s hash, on both kernels', () => {
  assert.deepEqual(engineDifferences((g) => {
    const n = g.x.length;
    const y = new Uint32Array(sweep(g.filter, floats(g.x), pairsOf(g), { anyPeriod: true }).buffer);
    return g.jobs.map((_, i) => y.subarray(i * n, (i + 1) * n));
  }), []);
});

// A job's series three times side by side, along rows and along columns:
// each copy under the job's periods (the block call), and each of the
// group's jobs a series of its own (a period set per series: the bank).
function copies(x, count, rows) {
  const n = x.length;
  const out = new Uint32Array(count * n);
  for (let s = 0; s < count; ++s)
    for (let t = 0; t < n; ++t) out[rows ? s * n + t : t * count + s] = x[t];
  return out;
}
function seriesOf(y, count, n, s, rows) {
  return Uint32Array.from({ length: n }, (_, t) => y[rows ? s * n + t : t * count + s]);
}

test('every battery job over a whole series: block gives the table\'s hash, rows and columns, ' +
     'one period for all and one per series', () => {
  for (const layout of ['rows', 'columns']) {
    const rows = layout === 'rows';
    assert.deepEqual(engineDifferences((g) => {
      const n = g.x.length;
      return g.jobs.map((j) => {
        const y = new Uint32Array(block(g.filter, floats(copies(g.x, 3, rows)),
                                        { series: 3, length: n, layout }, ...j.periods,
                                        { anyPeriod: true }).buffer);
        const got = [0, 1, 2].map((s) => seriesOf(y, 3, n, s, rows));
        assert.deepEqual(got[1], got[0]);
        assert.deepEqual(got[2], got[0]);
        return got[0];
      });
    }), [], layout);
    assert.deepEqual(engineDifferences((g) => {
      const n = g.x.length, m = g.jobs.length;
      const y = new Uint32Array(block(g.filter, floats(copies(g.x, m, rows)), { series: m, length: n, layout },
                                      pairsOf(g), { anyPeriod: true }).buffer);
      return g.jobs.map((_, s) => seriesOf(y, m, n, s, rows));
    }), [], layout);
  }
});

test('every battery job over a whole series: a Bank lane per job, fed in pushes and runs, ' +
     'gives the table\'s hash', () => {
  assert.deepEqual(engineDifferences((g) => {
    const n = g.x.length, m = g.jobs.length;
    const bank = new Bank(g.filter, m, pairsOf(g), { anyPeriod: true });
    const input = floats(copies(g.x, m, false));
    const y = new Float32Array(n * m);
    // Bars in runs of 5, 1 and 0 and single pushes, over and over.
    const sizes = [5, 1, 0, -1];
    for (let t = 0, k = 0; t < n; ++k) {
      const size = sizes[k % sizes.length];
      if (size < 0) {
        y.set(bank.push(input.subarray(t * m, (t + 1) * m)), t * m);
        ++t;
        continue;
      }
      const b = Math.min(size, n - t);
      y.set(bank.run(input.subarray(t * m, (t + b) * m), b), t * m);
      t += b;
    }
    const words = new Uint32Array(y.buffer);
    return g.jobs.map((_, s) => seriesOf(words, m, n, s, false));
  }), []);
});
