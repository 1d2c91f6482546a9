#!/usr/bin/python3
"""What a call costs from Python, beside its anchors, in one run:
microseconds per call (the fastest and the median of 7 repeats).

    VELTRANE_LIBRARY=build/libVeltrane.so \\
    VELTRANE_ENGINE_LIBRARY=build/src/engine/libVeltraneEngine.so \\
    PYTHONPATH=python /usr/bin/python3 bench/python_calls.py [--quick]

(build/ configured with -DVELTRANE_BUILD_PYTHON=ON and the targets
Veltrane, VeltraneEngine and veltrane_python built; or an installed
package and no variables.)  Needs Debian's python3-numpy, python3-pandas
and python3-scipy.  Prints one Markdown table:

- veltrane.veltrane on 1-D float32 series of 10, 1,000 and 10^6 samples,
  beside the bare ctypes call of the export on the same arrays (its
  argument types declared, out= made beforehand) and scipy.signal.lfilter
  on float32 with a two-pole filter's coefficients (3 and 3 taps);
- the same with out= given (n = 10);
- a pandas Series of 1,000 float64 bars, and a DataFrame of 1,000 bars by
  100 columns (float64), in and out as pandas; lfilter on the Series'
  values, and on the frame's values along axis 0;
- Stream.push of one bar (a Python float), beside a plain Python function
  call of one argument;
- super_smoother_ufunc as a sweep of 196 periods (5 to 200) over one
  65,536-bar series, and on a block of 1,024 series of 65,536 bars (each
  series contiguous) under one period, out= given, beside the engine's own
  grid call on the same arrays through ctypes (one call of milliseconds:
  what ctypes adds is below the noise), both with every processor, called
  in turn 21 times (fastest / median of those, and their ratios); the two
  give the same bits (checked).
"""

import ctypes
import os
import statistics
import sys
import time
import timeit

import numpy as np

import veltrane
from veltrane import _engine, _library

QUICK = "--quick" in sys.argv
REPEATS = 7


def measure(fn, seconds=0.2):
    """(fastest, median) microseconds per call over 7 repeats, each of as
    many calls as take about seconds / 7."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2 / REPEATS) if number > 1 else 1)
    if QUICK:
        number = max(1, number // 10)
    runs = [t / number * 1e6 for t in timer.repeat(REPEATS, number)]
    return min(runs), statistics.median(runs)


def measure_pair(f, g, runs=21):
    """(fastest, median) microseconds of f and of g, called in turn (one
    call a run, after one each to warm up), so that both see the same
    moments of a machine shared with other work."""
    f(), g()
    tf, tg = [], []
    for _ in range(runs if not QUICK else 3):
        t = time.perf_counter()
        f()
        tf.append((time.perf_counter() - t) * 1e6)
        t = time.perf_counter()
        g()
        tg.append((time.perf_counter() - t) * 1e6)
    return (min(tf), statistics.median(tf)), (min(tg), statistics.median(tg))


def fmt(pair):
    if pair is None:
        return ""
    lo, med = pair
    digits = 3 if med < 1 else 2 if med < 100 else 0
    return f"{lo:,.{digits}f} / {med:,.{digits}f}"


def walk(n, seed=1, dtype=np.float32):
    rng = np.random.default_rng(seed)
    return (100 + np.cumsum(rng.standard_normal(n))).astype(dtype)


def main():
    from scipy.signal import lfilter
    import pandas as pd

    lib = _library.library()
    lib.Veltrane.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
    b = np.array([0.1, 0.2, 0.1], np.float32)
    a = np.array([1.0, -1.1, 0.3], np.float32)
    rows = []

    for n in (10, 1000, 10 ** 6):
        x = walk(n)
        y = np.empty_like(x)
        xp, yp = x.ctypes.data, y.ctypes.data
        rows.append((f"1-D float32, n = {n:,}", measure(lambda: veltrane.veltrane(x, 20)),
                     measure(lambda: lib.Veltrane(xp, 20, n, yp)),
                     measure(lambda: lfilter(b, a, x))))
    x = walk(10)
    y = np.empty_like(x)
    rows.append(("out=y given, n = 10", measure(lambda: veltrane.veltrane(x, 20, out=y)),
                 None, None))

    series = pd.Series(walk(1000, dtype=np.float64),
                       index=pd.date_range("2020-01-01", periods=1000, freq="D"))
    b64, a64 = b.astype(np.float64), a.astype(np.float64)
    rows.append(("pandas Series, 1,000 bars (float64)",
                 measure(lambda: veltrane.veltrane(series, 20)), None,
                 measure(lambda: lfilter(b64, a64, series.to_numpy()))))
    frame = pd.DataFrame(np.stack([walk(1000, seed=s, dtype=np.float64) for s in range(100)],
                                  axis=1))
    rows.append(("DataFrame 1,000 x 100 (float64)",
                 measure(lambda: veltrane.veltrane(frame, 20)), None,
                 measure(lambda: lfilter(b64, a64, frame.to_numpy(), axis=0))))

    stream = veltrane.Stream("veltrane", 20)

    def plain(v):
        return v

    rows.append(("Stream.push, one bar", measure(lambda: stream.push(101.25)), None,
                 measure(lambda: plain(101.25))))

    print(f"Python {sys.version.split()[0]}, numpy {np.__version__}, pandas {pd.__version__}, "
          f"{os.cpu_count()} processors; microseconds a call, fastest / median of "
          f"{REPEATS} repeats.\n")
    print("| call | veltrane | bare ctypes call of the export | anchor |")
    print("| --- | --- | --- | --- |")
    labels = {0: "scipy.signal.lfilter f32", 4: "lfilter f64", 5: "lfilter f64, axis=0",
              6: "plain Python call"}
    for k, (what, ours, bare, anchor) in enumerate(rows):
        note = f" ({labels.get(k, 'lfilter f32')})" if anchor else ""
        print(f"| {what} | {fmt(ours)} | {fmt(bare)} | {fmt(anchor)}{note} |")
    if not hasattr(veltrane, "super_smoother_ufunc"):
        return  # a package without the gufuncs: the rows above only

    # The gufunc beside the engine's own call on the same arrays.
    eng = _engine.engine()
    ctx = eng.veltrane_context_create(0)
    length = 65536 if not QUICK else 8192
    one = walk(length)
    periods = np.arange(5, 201)
    swept = np.empty((periods.size, length), np.float32)
    p32 = periods.astype(np.intc)

    def engine_sweep():
        eng.veltrane_filter_grid(ctx, 2, one.ctypes.data, 0, 1, p32.ctypes.data, p32.size, 1,
                                 length, swept.ctypes.data, length, 0, 1)

    veltrane.super_smoother_ufunc(one, periods, out=swept)
    by_gufunc = swept.copy()
    engine_sweep()
    assert np.array_equal(by_gufunc.view(np.uint32), swept.view(np.uint32))
    gufunc_sweep, sweep_anchor = measure_pair(
        lambda: veltrane.super_smoother_ufunc(one, periods, out=swept), engine_sweep)
    block = np.stack([walk(length, seed=s) for s in range(1024 if not QUICK else 64)])
    out = np.empty_like(block)
    p20 = np.array([20], np.intc)

    def engine_block():
        eng.veltrane_filter_grid(ctx, 2, block.ctypes.data, length, 1, p20.ctypes.data, 1,
                                 block.shape[0], length, out.ctypes.data, 0, length, 1)

    veltrane.super_smoother_ufunc(block, 20, out=out)
    by_gufunc = out.copy()
    engine_block()
    assert np.array_equal(by_gufunc.view(np.uint32), out.view(np.uint32))
    gufunc_block, block_anchor = measure_pair(
        lambda: veltrane.super_smoother_ufunc(block, 20, out=out), engine_block)
    eng.veltrane_context_destroy(ctx)
    print(f"| super_smoother_ufunc, sweep of 196 periods over {length:,} bars | "
          f"{fmt(gufunc_sweep)} | | {fmt(sweep_anchor)} (engine grid call; ratio "
          f"{gufunc_sweep[0] / sweep_anchor[0]:.3f} / {gufunc_sweep[1] / sweep_anchor[1]:.3f}) |")
    print(f"| super_smoother_ufunc, {block.shape[0]:,} series x {length:,} bars | "
          f"{fmt(gufunc_block)} | | {fmt(block_anchor)} (engine grid call; ratio "
          f"{gufunc_block[0] / block_anchor[0]:.3f} / {gufunc_block[1] / block_anchor[1]:.3f}) |")


if __name__ == "__main__":
    main()
