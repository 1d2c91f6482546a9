// The type declarations as a program uses them: `tsc -p test/types` must
// accept every call here, and reject each line marked @ts-expect-error.
import { bandPass, block, highPass, superSmoother, sweep, veltrane, Bank, Stream, setKernel, getKernel } from 'veltrane';
import type { FilterName, KernelName, Shape } from 'veltrane';

const closes = new Float32Array([3.08, 3.11, 3.09, 3.15, 3.2, 3.18]);
const smooth: Float32Array = veltrane(closes, 20);
const calm: Float32Array = superSmoother([3.08, 3.11, 3.09], 10);
const fast: Float32Array = highPass(Float64Array.from(closes), 48n);
const band: Float32Array = bandPass(closes, 48, 10, { out: closes });
const into: Float32Array = veltrane(closes, 20, { out: new Float32Array(closes.length) });
const raw: Float32Array = highPass(closes, 0, { anyPeriod: true });
void [smooth, calm, fast, band, into, raw];

// @ts-expect-error  a string is not a period
veltrane(closes, '20');
// @ts-expect-error  strings are not samples
superSmoother(['3.08'], 10);
// @ts-expect-error  out is a Float32Array
highPass(closes, 48, { out: new Float64Array(6) });
// @ts-expect-error  BandPass takes two periods
bandPass(closes, 48, { out: closes });
// @ts-expect-error  the options are out and anyPeriod
veltrane(closes, 20, { output: closes });
// @ts-expect-error  anyPeriod is a boolean
veltrane(closes, 0, { anyPeriod: 1 });

// A new output is over an ArrayBuffer, as the platform's byte APIs want it;
// an `out` keeps its own type (a SharedArrayBuffer's array stays one).
const blob: Blob = new Blob([veltrane(closes, 20)]);
const digest: Promise<ArrayBuffer> = crypto.subtle.digest('SHA-256', bandPass(closes, 48, 10));
const shared = new Float32Array(new SharedArrayBuffer(4 * closes.length));
const sharedOut: Float32Array<SharedArrayBuffer> = highPass(closes, 48, { out: shared });
void [blob, digest, sharedOut];
// @ts-expect-error  a new output is over an ArrayBuffer, not a SharedArrayBuffer
const notShared: Float32Array<SharedArrayBuffer> = veltrane(closes, 20);
void notShared;

// Live bars.
const live = new Stream('bandPass', 48, 10);
const one: number = live.push(3.2);
const ran: Float32Array<ArrayBuffer> = live.run(closes);
const bytes: Blob = new Blob([live.snapshot()]);
const back: Stream = Stream.restore(live.snapshot(), { expect: ['bandPass', 48, 10] });
const fed: bigint = back.count;
const kind: FilterName = back.filter;
void [one, ran, bytes, fed, kind, new Stream('veltrane', 0, { anyPeriod: true })];
// @ts-expect-error  bandPass takes two periods
new Stream('bandPass', 48);
// @ts-expect-error  a single filter takes one
new Stream('veltrane', 20, 10);
// @ts-expect-error  no such filter
new Stream('super_smoother', 10);
// @ts-expect-error  a sample is a number
live.push('3.2');

// Batches and banks.
const rows: Float32Array<ArrayBuffer> = sweep('superSmoother', closes, [10, 20, 50]);
const bands: Float32Array = sweep('bandPass', closes, [[48, 10], [30, 8]], { out: new Float32Array(12) });
const shape: Shape = { series: 2, length: 3, layout: 'columns' };
const many: Float32Array<ArrayBuffer> = block('veltrane', closes, shape, 20);
const each: Float32Array = block('highPass', closes, shape, [10, 20], { out: closes });
const pairs: Float32Array = block('bandPass', closes, shape, [[48, 10], [30, 8]]);
const two: Float32Array = block('bandPass', closes, shape, 48, [10, 8]);
const bank = new Bank('bandPass', 2, 48, 10);
const bar: Float32Array<ArrayBuffer> = bank.push([3.1, 3.2], new Uint8Array([1, 0]));
const bars: Float32Array = bank.run(closes, 3);
const lane: Stream = bank.get(1);
bank.put(0, lane);
const saved: Blob = new Blob([bank.snapshot()]);
const again: Bank = Bank.restore(bank.snapshot());
const k: KernelName = setKernel('auto');
void [rows, bands, many, each, pairs, two, bar, bars, saved, again.lanes, k, getKernel(), new Bank('veltrane', 3, [1, 2, 3])];
// @ts-expect-error  bandPass sweeps take pairs
sweep('bandPass', closes, [48, 10]);
// @ts-expect-error  a shape has a layout
block('veltrane', closes, { series: 2, length: 3 }, 20);
// @ts-expect-error  layouts are rows or columns
block('veltrane', closes, { series: 2, length: 3, layout: 'diagonal' }, 20);
// @ts-expect-error  a single filter takes one period argument
new Bank('veltrane', 2, 20, 10);
// @ts-expect-error  no such kernel
setKernel('avx2');
