// Speed of the WebAssembly build in Node.js, side by side in one run with
// the native library and a plain JavaScript loop: SuperSmoother(20) and
// BandPass(48, 10) on 10^6 samples, one core, time per sample.
//
//   node bench/filters.js [--native PATH] [--repetitions N] [--out FILE]
//   npm run bench          (from web/: writes ../docs/figures/web_bench.json)
//
// Four ways to filter the same series:
//   native   the shared library, timed by bench/filters_bench (PATH, by
//            default ../build-bench/bench/filters_bench: a native build with
//            the tests, whose bench/ needs Google Benchmark), run from here;
//   export   the module's export called on samples already in its memory;
//   package  the package's function with `out`: the copies into and out of
//            the module's memory and the argument checks included;
//   JS loop  the same recursion written in JavaScript: Float64 arithmetic,
//            Math.fround where the library rounds to float, the output in a
//            Float32Array; its coefficients from Math.exp and Math.cos.
// filters_bench's floor (the chain of dependent operations from one output
// to the next, which no loop of the recursion can beat) is shown beside.
// Each of the three in Node.js is timed in turn, a batch of calls at a
// time, and the median of the repetitions is kept; the native figure is
// filters_bench's median of as many repetitions.  No figure is asserted
// anywhere: a run prints its table and, with --out, writes the figures as
// the benchmarks write theirs (docs/testing.md).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { cpus, hostname, loadavg } from 'node:os';
import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { bandPass, superSmoother } from '../veltrane.js';
import { scratch, scratchBase, wasm } from '../wasm.js';
import { median, perSample } from './timing.js';

const { values: args } = parseArgs({
  options: {
    native: {
      type: 'string',
      default: fileURLToPath(new URL('../../build-bench/bench/filters_bench', import.meta.url)),
    },
    repetitions: { type: 'string', default: '9' },
    out: { type: 'string' },
  },
});
const REPETITIONS = Number(args.repetitions);
const N = 1_000_000;
const CALLS = 10; // calls a timed batch

// filters_bench's series: a slow wave, a faster one and a little jitter,
// far from the subnormal range.
const x = Float32Array.from({ length: N }, (_, i) =>
  100 + 8 * Math.sin(i / 97) + 2 * Math.sin(i / 9) + 0.25 * (((i * 7919) % 13) - 6));

// The coefficient set (the library's constants, coefficients.h), from the
// platform's exp and cos: KA = -0x1.1c4d23dfae25ep+2, KD = 0x1.fd0a3d70a3d70p+7,
// KR = 0x1.1df46a2506b91p-6.
const KA = -4.442208259999999;
const KD = 254.51999999999998;
const KR = 0.017453292519444445;

function poles(period) {
  const a1 = Math.exp(KA / period);
  const c2 = Math.cos((KD / period) * KR) * (a1 + a1);
  return { c2, c3: -a1 * a1 };
}

// SuperSmoother as a plain loop: y = (c1 (x1 + x0)) / 2 + c2 y1 + c3 y2,
// the pair sum rounded to float; the seeds y[0..3] = x[0..3].
function jsSuperSmoother(input, period, y) {
  const { c2, c3 } = poles(period);
  const c1 = (1 - c2) - c3;
  const n = input.length;
  for (let i = 0; i < n && i < 4; ++i) y[i] = input[i];
  if (n <= 4) return y;
  let x1 = input[3], y1 = input[3], y2 = input[2];
  for (let i = 4; i < n; ++i) {
    const x0 = input[i];
    const s = Math.fround(x1 + x0);
    const v = Math.fround((s * c1 * 0.5 + y1 * c2) + y2 * c3);
    y[i] = v;
    x1 = x0;
    y2 = y1;
    y1 = v;
  }
  return y;
}

// BandPass as a plain loop: HighPass h = c1 (x0 - 2 x1 + x2) + c2 h1 + c3 h2
// (the second difference in float), h rounded to float, then SuperSmoother
// of h; the seeds are +0.0, for h as for y.
function jsBandPass(input, hpPeriod, ssPeriod, y) {
  const hp = poles(hpPeriod);
  const ss = poles(ssPeriod);
  const hc1 = ((hp.c2 + 1) - hp.c3) * 0.25;
  const sc1 = (1 - ss.c2) - ss.c3;
  const n = input.length;
  for (let i = 0; i < n && i < 4; ++i) y[i] = 0;
  if (n <= 4) return y;
  let x1 = input[3], x2 = input[2], h1 = 0, h2 = 0, y1 = 0, y2 = 0;
  for (let i = 4; i < n; ++i) {
    const x0 = input[i];
    const d = Math.fround(Math.fround(x0 - Math.fround(x1 + x1)) + x2);
    const h = Math.fround((d * hc1 + h1 * hp.c2) + h2 * hp.c3);
    const s = Math.fround(h1 + h);
    const v = Math.fround((s * sc1 * 0.5 + y1 * ss.c2) + y2 * ss.c3);
    y[i] = v;
    x2 = x1;
    x1 = x0;
    h2 = h1;
    h1 = h;
    y2 = y1;
    y1 = v;
  }
  return y;
}

// The series in the module's memory once, for the export's calls.
const memory = scratch(8 * N);
new Float32Array(memory, scratchBase, N).set(x);
const outAt = scratchBase + 4 * N;
const out = new Float32Array(N);
const jsOut = new Float32Array(N);

const FILTERS = [
  {
    name: 'SuperSmoother', native: 'BM_SuperSmoother/1000000',
    export: () => wasm.SuperSmoother(scratchBase, 20, N, outAt),
    package: () => superSmoother(x, 20, { out }),
    js: () => jsSuperSmoother(x, 20, jsOut),
  },
  {
    name: 'BandPass', native: 'BM_BandPass/1000000',
    export: () => wasm.BandPass(scratchBase, 48, 10, N, outAt),
    package: () => bandPass(x, 48, 10, { out }),
    js: () => jsBandPass(x, 48, 10, jsOut),
  },
];
const WAYS = ['export', 'package', 'js'];

// Seconds a sample of one batch of calls.
const batch = (call) => perSample(call, CALLS, N);

// The native figures first, while nothing else of this process runs.
function nativeFigures() {
  const json = execFileSync(args.native, [
    '--benchmark_filter=^BM_(Floor|SuperSmoother|BandPass)/1000000$',
    `--benchmark_repetitions=${REPETITIONS}`, '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 16 << 20 });
  const runs = JSON.parse(json).benchmarks;
  const at = (name) => runs.find((r) => r.name === `${name}_median`).per_sample;
  return { floor: at('BM_Floor/1000000'),
           ...Object.fromEntries(FILTERS.map((f) => [f.name, at(f.native)])) };
}

const native = nativeFigures();
const times = Object.fromEntries(FILTERS.map((f) => [f.name, { export: [], package: [], js: [] }]));
for (const f of FILTERS) for (const way of WAYS) batch(f[way]); // warm-up: every tier compiled
for (let r = 0; r < REPETITIONS; ++r)
  for (const f of FILTERS)
    for (const way of WAYS) times[f.name][way].push(batch(f[way]));

// Whether the JavaScript loop gives the module's bits on this series (it
// may not: its coefficients come from the platform's exp and cos).
function sameBits(f) {
  f.package();
  f.js();
  const a = new Uint32Array(out.buffer), b = new Uint32Array(jsOut.buffer);
  return a.every((w, i) => w === b[i]);
}

const ns = (s) => (s * 1e9).toFixed(2);
const rows = [];
const benchmarks = [];
for (const f of FILTERS) {
  const m = { native: native[f.name] };
  for (const way of WAYS) m[way] = median(times[f.name][way]);
  rows.push([f.name, ns(native.floor), ns(m.native), ns(m.export), ns(m.package), ns(m.js),
             (m.export / m.native).toFixed(2), (m.package / m.native).toFixed(2),
             (m.js / m.export).toFixed(2), sameBits(f) ? 'yes' : 'no']);
  for (const way of ['native', ...WAYS])
    benchmarks.push({ name: `${f.name}/${way}`, per_sample: m[way], time_unit: 's',
                      vs_native: m[way] / m.native });
}
benchmarks.push({ name: 'floor', per_sample: native.floor, time_unit: 's' });

const header = ['filter', 'floor', 'native', 'export', 'package', 'JS loop',
                'export/native', 'package/native', 'JS/export', 'JS same bits'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => cells.map((c, i) => (i ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join('  ');
console.log(`10^6 samples, ns a sample, median of ${REPETITIONS} (Node.js ${process.versions.node})`);
console.log(line(header));
for (const r of rows) console.log(line(r));

if (args.out) {
  const context = {
    date: new Date().toISOString(), host_name: hostname(), cpu: cpus()[0]?.model,
    node: process.versions.node, v8: process.versions.v8,
    native: relative(fileURLToPath(new URL('../..', import.meta.url)), args.native),
    load_average: loadavg()[0], cores: cpus().length,
    samples: N, calls_per_batch: CALLS, repetitions: REPETITIONS,
  };
  writeFileSync(args.out, JSON.stringify({ context, benchmarks }, null, 2) + '\n');
}
