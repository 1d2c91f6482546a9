// Speed of the engine's batch call in WebAssembly against the one-series
// export called once a series, in one run in Node.js: 1,024 series of
// 4,096 samples, one period, each filter; time per sample per series.
//
//   node bench/batch.js [--native PATH] [--repetitions N] [--out FILE]
//   npm run bench          (from web/: writes ../docs/figures/web_batch.json too)
//
// The ways, each on samples already in the module's memory:
//   export     the one-series export on each series (a row each), in turn;
//   rows       veltrane_filter_block on the series along rows, simd128;
//   columns    the same along columns (sample t of series s at t*1024 + s);
//   scalar     along columns, the scalar kernel (the engine's lanes one at
//              a time);
//   block()    the package's block() along columns with `out`: the copies
//              into and out of the module's memory included.
// The native figures beside them, if bench/batch_bench is built (PATH, by
// default ../build-bench/bench/batch_bench): its BM_Export and its
// BM_Columns with the SSE2 kernel (4 lanes a group, as simd128), on its own
// block of 64 series of 4,096 samples.  Each way is timed in turn, a batch
// of calls at a time, and the median of the repetitions kept.  No figure is
// asserted anywhere; --out writes them as the other benchmarks do.
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { cpus, hostname, loadavg } from 'node:os';
import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { block } from '../veltrane.js';
import { scratch, scratchBase, wasm } from '../wasm.js';
import { median, perSample } from './timing.js';

const { values: args } = parseArgs({
  options: {
    native: {
      type: 'string',
      default: fileURLToPath(new URL('../../build-bench/bench/batch_bench', import.meta.url)),
    },
    repetitions: { type: 'string', default: '7' },
    out: { type: 'string' },
  },
});
const REPETITIONS = Number(args.repetitions);
const S = 1024;
const L = 4096;
const N = S * L;
const CALLS = 3; // calls a timed batch

// batch_bench's kind of series: slow and fast waves and a little jitter,
// far from the subnormal range; series s shifted by s.
const sample = (s, t) => 100 + 8 * Math.sin((t + 13 * s) / 97) + 2 * Math.sin((t + s) / 9) +
                         0.25 * ((((t + s) * 7919) % 13) - 6);
const rowsJs = Float32Array.from({ length: N }, (_, i) => sample(Math.floor(i / L), i % L));
const columnsJs = new Float32Array(N);
for (let s = 0; s < S; ++s)
  for (let t = 0; t < L; ++t) columnsJs[t * S + s] = rowsJs[s * L + t];

// The module's memory: the block along rows, along columns, an output, the
// periods.
const memory = scratch(3 * 4 * N + 64);
const rowsAt = scratchBase, columnsAt = rowsAt + 4 * N, outAt = columnsAt + 4 * N, periodsAt = outAt + 4 * N;
new Float32Array(memory, rowsAt, N).set(rowsJs);
new Float32Array(memory, columnsAt, N).set(columnsJs);
const ctx = wasm.veltrane_context_create(1);
const SIMD128 = 5, SCALAR = 1;

const FILTERS = [
  { name: 'Veltrane', id: 1, periods: [20], fn: 'veltrane', native: 1 },
  { name: 'SuperSmoother', id: 2, periods: [20], fn: 'superSmoother', native: 2 },
  { name: 'HighPass', id: 3, periods: [48], fn: 'highPass', native: 3 },
  { name: 'BandPass', id: 4, periods: [48, 10], fn: 'bandPass', native: 4 },
];
const out = new Float32Array(N);

function filterBlock(f, kernel, columns) {
  wasm.veltrane_context_set_kernel(ctx, kernel);
  new Int32Array(wasm.memory.buffer, periodsAt, f.periods.length).set(f.periods);
  const [ss, is] = columns ? [1, S] : [L, 1];
  const code = wasm.veltrane_filter_block(ctx, f.id, columns ? columnsAt : rowsAt, ss, is, periodsAt, S, L,
                                          outAt, ss, is);
  if (code !== 0) throw new Error(`veltrane_filter_block: ${code}`);
}

const WAYS = {
  export: (f) => {
    for (let s = 0; s < S; ++s)
      wasm[f.name](rowsAt + 4 * s * L, ...f.periods, L, outAt + 4 * s * L);
  },
  rows: (f) => filterBlock(f, SIMD128, false),
  columns: (f) => filterBlock(f, SIMD128, true),
  scalar: (f) => filterBlock(f, SCALAR, true),
  'block()': (f) => block(f.fn, columnsJs, { series: S, length: L, layout: 'columns' }, ...f.periods, { out }),
};

// Seconds a sample of one batch of calls.
const batch = (call) => perSample(call, CALLS, N);

// The native figures first, while nothing else of this process runs: the
// export and the SSE2 kernel along columns, series of 4,096.
function nativeFigures() {
  if (!existsSync(args.native)) return null;
  const json = execFileSync(args.native, [
    '--benchmark_filter=^BM_(Export/filter:[1-4]|Columns/filter:[1-4]/kernel:2/length:4096)$',
    `--benchmark_repetitions=${REPETITIONS}`, '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 16 << 20 });
  const runs = JSON.parse(json).benchmarks;
  const at = (name) => runs.find((r) => r.name === `${name}_median`)?.per_sample;
  return Object.fromEntries(FILTERS.map((f) => [f.name, {
    export: at(`BM_Export/filter:${f.native}`),
    columns: at(`BM_Columns/filter:${f.native}/kernel:2/length:4096`),
  }]));
}

const native = nativeFigures();
const names = Object.keys(WAYS);
const times = Object.fromEntries(FILTERS.map((f) => [f.name, Object.fromEntries(names.map((w) => [w, []]))]));
// Warm-up: enough calls of every way that each function the engine runs
// has reached the optimising tier.
for (let k = 0; k < 5; ++k) for (const f of FILTERS) for (const w of names) batch(() => WAYS[w](f));
for (let r = 0; r < REPETITIONS; ++r)
  for (const f of FILTERS)
    for (const w of names) times[f.name][w].push(batch(() => WAYS[w](f)));

// The batch's outputs are the export's (a check of the run, not a test).
function sameBits(f) {
  WAYS.export(f);
  const a = new Uint32Array(wasm.memory.buffer, outAt, N).slice();
  WAYS.rows(f);
  const b = new Uint32Array(wasm.memory.buffer, outAt, N);
  return a.every((w, i) => w === b[i]);
}

const ns = (s) => (s === undefined ? '-' : (s * 1e9).toFixed(2));
const rows = [];
const benchmarks = [];
for (const f of FILTERS) {
  const m = Object.fromEntries(names.map((w) => [w, median(times[f.name][w])]));
  const n = native?.[f.name];
  rows.push([f.name, ns(m.export), ns(m.rows), ns(m.columns), ns(m.scalar), ns(m['block()']),
             (m.export / m.rows).toFixed(2), (m.export / m.columns).toFixed(2),
             ns(n?.export), ns(n?.columns), sameBits(f) ? 'yes' : 'no']);
  for (const w of names)
    benchmarks.push({ name: `${f.name}/${w}`, per_sample: m[w], time_unit: 's', speedup: m.export / m[w] });
  if (n) {
    benchmarks.push({ name: `${f.name}/native_export`, per_sample: n.export, time_unit: 's' });
    benchmarks.push({ name: `${f.name}/native_sse2_columns`, per_sample: n.columns, time_unit: 's' });
  }
}

const header = ['filter', 'export', 'rows', 'columns', 'scalar', 'block()', 'export/rows', 'export/columns',
                'native export', 'native sse2', 'same bits'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => cells.map((c, i) => (i ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join('  ');
console.log(`${S} series of ${L} samples, ns a sample a series, median of ${REPETITIONS} ` +
            `(Node.js ${process.versions.node})`);
console.log(line(header));
for (const r of rows) console.log(line(r));

if (args.out) {
  const context = {
    date: new Date().toISOString(), host_name: hostname(), cpu: cpus()[0]?.model,
    node: process.versions.node, v8: process.versions.v8,
    native: native ? relative(fileURLToPath(new URL('../..', import.meta.url)), args.native) : null,
    load_average: loadavg()[0], cores: cpus().length,
    series: S, length: L, calls_per_batch: CALLS, repetitions: REPETITIONS,
  };
  writeFileSync(args.out, JSON.stringify({ context, benchmarks }, null, 2) + '\n');
}
