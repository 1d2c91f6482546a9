/**
 * Veltrane: recursive two-pole filters for price series, bit-exact, through
 * WebAssembly.  Each function filters the whole series, oldest sample first,
 * and returns the filtered series as a Float32Array: `options.out` if given
 * (which may be the input itself, for in place), else a new array.
 *
 * Errors: TypeError for a series that is not numbers, a period that is not
 * an integer, an `out` that is not a Float32Array, an `anyPeriod` that is
 * not a boolean or an unknown option; RangeError for a period below 1
 * (unless `anyPeriod: true`) or outside the 32-bit range, an `out` of the
 * wrong length or a series longer than the WebAssembly memory can hold.
 */

/** A series of samples, read as float32 (numbers rounded to nearest). */
export type Series =
  | Float32Array
  | readonly number[]
  | Float64Array
  | Int8Array
  | Uint8Array
  | Uint8ClampedArray
  | Int16Array
  | Uint16Array
  | Int32Array
  | Uint32Array;

/**
 * A period in bars: an integer from 1 to 2^31 - 1, or any 32-bit integer
 * with `anyPeriod: true` (a bigint in that range is taken too).
 */
export type Period = number | bigint;

/**
 * The result's type is that of `out`; without one it is a new array over
 * an ArrayBuffer of its own, `Float32Array<ArrayBuffer>` (the default of
 * `Out`), which the platform's byte interfaces (Blob, crypto.subtle, fetch
 * bodies) take.  The functions return `NoInfer<Out>`: `Out` is inferred
 * from `out` alone, never from where the result goes, which would make it
 * the constraint (any buffer) in `new Blob([veltrane(x, 20)])`.  These
 * declarations need TypeScript 5.7 or later (typed arrays generic over
 * their buffer).
 */
export interface Options<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>> {
  /** The array to write into: the series' length; may be the input itself. */
  out?: Out;
  /** Pass periods below 1 (0, negative) to the library as they are; else refused. */
  anyPeriod?: boolean;
}

/** Veltrane: the low-lag two-pole smoother (input minus HighPass). Warm-up: y[0..3] = x[0..3]. */
export function veltrane<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  x: Series, period: Period, options?: Options<Out>): NoInfer<Out>;

/** SuperSmoother: two-pole low-pass of the mean of neighbouring samples. Warm-up: y[0..3] = x[0..3]. */
export function superSmoother<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  x: Series, period: Period, options?: Options<Out>): NoInfer<Out>;

/** HighPass: two-pole high-pass, around zero. Warm-up: y[0..3] = +0.0. */
export function highPass<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  x: Series, period: Period, options?: Options<Out>): NoInfer<Out>;

/** BandPass: HighPass(hpPeriod) then SuperSmoother(ssPeriod), in one pass. Warm-up: y[0..3] = +0.0. */
export function bandPass<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  x: Series, hpPeriod: Period, ssPeriod: Period, options?: Options<Out>): NoInfer<Out>;

/** A filter by the name of its function. */
export type FilterName = 'veltrane' | 'superSmoother' | 'highPass' | 'bandPass';

/** The bytes of the engine's state, and of a snapshot (layout 2; layout 1: 48). */
export const STATE_SIZE: 96;
export const SNAPSHOT_SIZE: 52;
export const SNAPSHOT_SIZE_V1: 48;

/**
 * One filter and its periods, and the place it has reached in a series:
 * fed sample by sample (push) or block by block (run), however the series
 * is split, its outputs are the bits of the one-shot function on the whole
 * series.  The first four samples after creation or reset() are the
 * warm-up, as in the functions.
 *
 * Errors: as the functions' for periods, samples and `out`; a snapshot
 * that the engine does not take (size, layout, CRC, fields no series
 * gives, or another filter or periods than `expect`) is an Error that
 * says why; a refused call leaves the stream as it was.
 */
export class Stream {
  constructor(filter: 'veltrane' | 'superSmoother' | 'highPass', period: Period,
              options?: { anyPeriod?: boolean });
  constructor(filter: 'bandPass', hpPeriod: Period, ssPeriod: Period,
              options?: { anyPeriod?: boolean });

  /** The filter's name. */
  readonly filter: FilterName;
  /** [period], or [hpPeriod, ssPeriod] for bandPass. */
  readonly periods: number[];
  /** Samples fed since creation or reset(), exact (it stops at 2^64 - 1). */
  readonly count: bigint;
  /** The output's name: 'Veltrane(20)', 'BandPass(48,10)'. */
  readonly name: string;

  /** Feeds one sample (rounded to float32) and returns its output. */
  push(x: number): number;
  /** Feeds a block and returns its outputs: `out` (may be the block itself) or a new array. */
  run<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
    x: Series, options?: { out?: Out }): NoInfer<Out>;
  /** Back to the start of a series: the same filter and periods, count 0. */
  reset(): void;
  /** An independent stream at the same place of the same series. */
  copy(): Stream;
  /** The engine's 52-byte snapshot: the same bytes on every platform, with a CRC-32C. */
  snapshot(): Uint8Array<ArrayBuffer>;
  /**
   * The stream a snapshot holds; with `expect`, it must hold that filter
   * and those periods.
   */
  static restore(snapshot: Uint8Array | ArrayBuffer,
                 options?: { expect?: [FilterName, ...Period[]] }): Stream;
}

/** A kernel of the batch calls and banks; all give the same bits. */
export type KernelName = 'simd128' | 'scalar';

/**
 * The kernel of sweep, block and Bank ('auto': simd128, the fastest);
 * returns the one used before.
 */
export function setKernel(name: KernelName | 'auto'): KernelName;
/** The kernel sweep, block and Bank use. */
export function getKernel(): KernelName;

/** A [hpPeriod, ssPeriod] pair of bandPass. */
export type PeriodPair = readonly [Period, Period];

/**
 * One filter over many periods: periods.length rows of x.length samples,
 * row p bit for bit the one-series function on x under periods[p].  `out`
 * (periods.length * x.length samples) is written if given, else a new
 * array.  Errors as the one-series functions', for each period; a
 * RangeError for an output of more than 2^31 - 1 samples.
 */
export function sweep<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  filter: 'veltrane' | 'superSmoother' | 'highPass', x: Series,
  periods: readonly Period[] | Int32Array, options?: Options<Out>): NoInfer<Out>;
export function sweep<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  filter: 'bandPass', x: Series, periods: readonly PeriodPair[], options?: Options<Out>): NoInfer<Out>;

/**
 * The shape of a block of many series: `series` series of `length`
 * samples; 'rows': series s at x[s * length ...]; 'columns': sample t of
 * series s at x[t * series + s] (bars by symbols).
 */
export interface Shape {
  series: number;
  length: number;
  layout: 'rows' | 'columns';
}

/** One period for every series or lane, or an array of one per series or lane. */
export type Periods = Period | readonly Period[] | Int32Array;

/**
 * Many series of one block, each filtered on its own: the output has the
 * block's shape and layout, each series bit for bit the one-series
 * function.  Periods: one for all, or an array of one per series; for
 * bandPass two such arguments (hpPeriod, ssPeriod) or one array of pairs.
 * `out`: x.length samples, may be x itself.  Errors as the one-series
 * functions'; a RangeError for a shape whose size is not x's or an array
 * of periods of another length than the series.
 */
export function block<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  filter: 'veltrane' | 'superSmoother' | 'highPass', x: Series, shape: Shape, periods: Periods,
  options?: Options<Out>): NoInfer<Out>;
export function block<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  filter: 'bandPass', x: Series, shape: Shape, hpPeriods: Periods, ssPeriods: Periods,
  options?: Options<Out>): NoInfer<Out>;
export function block<Out extends Float32Array<ArrayBufferLike> = Float32Array<ArrayBuffer>>(
  filter: 'bandPass', x: Series, shape: Shape, pairs: readonly PeriodPair[],
  options?: Options<Out>): NoInfer<Out>;

/**
 * `lanes` streams of one filter side by side, each with periods of its own
 * (as block's), fed a bar of every lane at a time: each lane's outputs are
 * the bits of a Stream on the bars it was given.  A mask (a byte a lane,
 * 0: no bar) leaves a lane as it was, its output NaN.  A refused call
 * leaves the bank as it was.
 */
export class Bank {
  constructor(filter: 'veltrane' | 'superSmoother' | 'highPass', lanes: number, periods: Periods,
              options?: { anyPeriod?: boolean });
  constructor(filter: 'bandPass', lanes: number, hpPeriods: Periods, ssPeriods: Periods,
              options?: { anyPeriod?: boolean });
  constructor(filter: 'bandPass', lanes: number, pairs: readonly PeriodPair[],
              options?: { anyPeriod?: boolean });

  /** The number of lanes. */
  readonly lanes: number;
  /** The filter's name. */
  readonly filter: FilterName;

  /** One bar: a sample a lane; returns the lanes' outputs. */
  push(row: Series, mask?: Uint8Array): Float32Array<ArrayBuffer>;
  /** `bars` bars, a row a bar (bars * lanes samples); returns the outputs in that layout. */
  run(block: Series, bars: number, mask?: Uint8Array): Float32Array<ArrayBuffer>;
  /** Lane `lane` as a Stream, at the place the lane has reached. */
  get(lane: number): Stream;
  /** Lane `lane` goes on from `stream` (of the bank's filter). */
  put(lane: number, stream: Stream): void;
  /** The engine's bank snapshot (16 + 40 * lanes bytes, with a CRC-32C). */
  snapshot(): Uint8Array<ArrayBuffer>;
  /** The bank a snapshot holds. */
  static restore(snapshot: Uint8Array | ArrayBuffer): Bank;
}
