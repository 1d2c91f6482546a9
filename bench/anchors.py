#!/usr/bin/python3
"""The batch engine from Python beside its anchors, in one run: ns per
sample per series (per series and period for a sweep).

    VELTRANE_LIBRARY=build/libVeltrane.so \\
    VELTRANE_ENGINE_LIBRARY=build/src/engine/libVeltraneEngine.so \\
    PYTHONPATH=python /usr/bin/python3 bench/anchors.py [--quick] [--all-cores]

Needs Debian's python3-numpy, python3-numba and python3-scipy, and the
package's compiled module built for that interpreter beside the library
(-DVELTRANE_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3, target
veltrane_python).  Prints
Markdown tables:

1. One core, 1,024 series of 5,000 samples (float32 random walks), each
   filter: the engine with series along rows (each series contiguous: an
   F-order [bars][series] array, or a.T of a [series][bars] one) and along
   columns (a C-order [bars][series] array, as a table of closes); the
   export called per series through ctypes; a numba @njit loop of the same
   recursion (the same operations in the same order); scipy.signal.lfilter
   along the series, float32 and float64.  Then one series of 100,000
   samples under periods 5 to 200 (BandPass: (p, 10)): the engine's sweep,
   the export per period, the numba loop per period.
2. Scaling on 1, 2, 4, 8 and all cores, 1,024 series of 5,000 samples (in
   cache) and of 200,000 (from memory, 0.8 GB in and 0.8 GB out): the
   engine (rows), the export per series on that many Python threads (ctypes
   drops the GIL), numba prange.  Bytes moved: 8 a sample (read 4, write 4).

--all-cores prints, instead of these, one table: all cores on 1,024 series
of 65,536 samples (from memory: 256 MiB in, 256 MiB out), each filter: the
engine along rows with the CPU's fastest kernel and with AVX2 forced, numba
prange, beside a copy of the same bytes on as many threads (np.copyto, a
share of the rows for each of that many Python threads: numpy drops the
GIL while it copies; and a numba prange loop of row copies).  The routes
take turns, in rounds; each figure is the fastest of its rounds.  A last
engine route has the same rows 64 bytes further apart than their length
(the others are 2^18 bytes apart, a power of two).  Below the table: the
engine over the fastest copy of the same round, each round, and the cores'
arithmetic (the engine on one core, a quarter of the rows, over the core
count): all cores cannot go faster than that, nor than the copy.

The engine and the export write into arrays made and touched beforehand
(out=): a fresh result array would add its page faults to the first call.
Each figure is the fastest of several runs (at least 5, and 0.3 s of
runs).  The column "bits" says whether a route gave the export's bits
(numba: with coefficients from Python's exp and cos, which may differ from
the library's own in the last bit for some periods; lfilter computes in
another order).
"""

import math
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import veltrane
from veltrane import _library

QUICK = "--quick" in sys.argv
ALL_CORES = "--all-cores" in sys.argv
SERIES = 1024
LENGTH = 5000
SWEEP_LENGTH = 100_000
MEMORY_LENGTH = 200_000 if not QUICK else 50_000
WIDE_LENGTH = 65_536
WIDE_ROUNDS = 5 if not QUICK else 1
SWEEP = list(range(5, 201))
PERIOD = {"Veltrane": (20,), "SuperSmoother": (10,), "HighPass": (48,), "BandPass": (48, 10)}
FUNCTIONS = {"Veltrane": veltrane.veltrane, "SuperSmoother": veltrane.super_smoother,
             "HighPass": veltrane.high_pass, "BandPass": veltrane.band_pass}
CORES = os.cpu_count() or 1


def best(fn, least=5, seconds=0.3):
    """Fastest of at least `least` runs and `seconds` of runs, after one
    warm-up run."""
    fn()
    times, start = [], time.perf_counter()
    while len(times) < least or time.perf_counter() - start < seconds:
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
        if QUICK and len(times) >= 2:
            break
    return min(times)


def walks(series, length, seed=1):
    """[series][length] float32 random walks around 100."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((series, length), dtype=np.float32)
    np.cumsum(x, axis=1, out=x)
    x += 100
    return x


# --- coefficients, as the library forms them (with Python's exp and cos) ----

KA = -4.442208259999999       # -0x1.1c4d23dfae25ep+2: -1.414 * 3.14159 as doubles
KD = 254.51999999999998       # 0x1.fd0a3d70a3d70p+7: 1.414 * 180 as doubles
KR = 0.017453292519444445     # 0x1.1df46a2506b91p-6: 3.1415926535 / 180
assert KA.hex() == "-0x1.1c4d23dfae25ep+2" and KD.hex() == "0x1.fd0a3d70a3d70p+7" and \
    KR.hex() == "0x1.1df46a2506b91p-6"


def poles(p):
    a1 = math.exp(KA / p)
    c2 = math.cos((KD / p) * KR) * (a1 + a1)
    return c2, (-a1) * a1


def highpass_c1(c2, c3):
    return ((c2 + 1.0) - c3) * 0.25


def smoother_c1(c2, c3):
    return (1.0 - c2) - c3


def coefficients(name, periods):
    """The float64 coefficient vector of the numba kernels."""
    c2, c3 = poles(periods[0])
    if name == "Veltrane":
        c1 = highpass_c1(c2, c3)
        return np.array([(c1 + c1) - c2, 1.0 - c1, c3 + c1, c2, c3])
    if name == "SuperSmoother":
        return np.array([smoother_c1(c2, c3), c2, c3, 0.0, 0.0])
    if name == "HighPass":
        return np.array([highpass_c1(c2, c3), c2, c3, 0.0, 0.0])
    d2, d3 = poles(periods[1])
    return np.array([highpass_c1(c2, c3), c2, c3, smoother_c1(d2, d3), d2, d3])


def lfilter_ba(name, periods):
    """(b, a) stages of scipy.signal.lfilter for the same filter."""
    k = coefficients(name, periods)
    if name == "Veltrane":
        return [([k[1], k[0], -k[2]], [1.0, -k[3], -k[4]])]
    if name == "SuperSmoother":
        return [([k[0] / 2, k[0] / 2], [1.0, -k[1], -k[2]])]
    if name == "HighPass":
        return [([k[0], -2 * k[0], k[0]], [1.0, -k[1], -k[2]])]
    return [([k[0], -2 * k[0], k[0]], [1.0, -k[1], -k[2]]),
            ([k[3] / 2, k[3] / 2], [1.0, -k[4], -k[5]])]


# --- numba: the exports' recursions, operation for operation ---------------

def numba_kernels():
    from numba import njit, prange

    f32, f64 = np.float32, np.float64

    @njit(cache=False)
    def one(kind, x, k, y):
        n = x.shape[0]
        copy = kind <= 1
        for i in range(min(n, 4)):
            y[i] = x[i] if copy else f32(0.0)
        if n <= 4:
            return
        x2, x1 = x[2], x[3]
        y2 = x2 if copy else f32(0.0)
        y1 = x1 if copy else f32(0.0)
        h2, h1 = f32(0.0), f32(0.0)
        for i in range(4, n):
            x0 = x[i]
            if kind == 0:    # Veltrane
                v = f32((((k[0] * f64(x1) + k[1] * f64(x0)) - k[2] * f64(x2)) +
                         f64(y1) * k[3]) + f64(y2) * k[4])
            elif kind == 1:  # SuperSmoother
                s = x1 + x0
                v = f32(((f64(s) * k[0]) * 0.5 + f64(y1) * k[1]) + f64(y2) * k[2])
            elif kind == 2:  # HighPass
                d = (x0 - (x1 + x1)) + x2
                v = f32((f64(d) * k[0] + f64(y1) * k[1]) + f64(y2) * k[2])
            else:            # BandPass: HighPass, then SuperSmoother of it
                d = (x0 - (x1 + x1)) + x2
                h = f32((f64(d) * k[0] + f64(h1) * k[1]) + f64(h2) * k[2])
                s = h1 + h
                v = f32(((f64(s) * k[3]) * 0.5 + f64(y1) * k[4]) + f64(y2) * k[5])
                h2, h1 = h1, h
            y[i] = v
            x2, x1 = x1, x0
            y2, y1 = y1, v

    @njit(cache=False)
    def rows(kind, x, k, y):
        for s in range(x.shape[0]):
            one(kind, x[s], k, y[s])

    @njit(parallel=True, cache=False)
    def rows_parallel(kind, x, k, y):
        for s in prange(x.shape[0]):
            one(kind, x[s], k, y[s])

    @njit(cache=False)
    def sweep(kind, x, ks, y):
        for p in range(ks.shape[0]):
            one(kind, x, ks[p], y[p])

    @njit(parallel=True, cache=False)
    def copy_parallel(x, y):
        for s in prange(x.shape[0]):
            y[s, :] = x[s, :]

    return rows, rows_parallel, sweep, copy_parallel


KIND = {"Veltrane": 0, "SuperSmoother": 1, "HighPass": 2, "BandPass": 3}


# --- the routes ---------------------------------------------------------------

def export_loop(name, x, periods, y):
    """The export per row of x (each row contiguous), through ctypes."""
    fn = getattr(_library.library(), name)
    n = x.shape[1]
    xp, yp, step = x.ctypes.data, y.ctypes.data, x.strides[0]
    for s in range(x.shape[0]):
        fn(xp + s * step, *periods, n, yp + s * step)


def export_threads(name, x, periods, y, pool, threads):
    """The export per row, the rows shared among `threads` Python threads."""
    chunks = np.array_split(np.arange(x.shape[0]), threads)
    list(pool.map(lambda c: export_loop(name, x[c[0]:c[-1] + 1], periods,
                                        y[c[0]:c[-1] + 1]) if len(c) else None, chunks))


def same(a, b):
    return np.array_equal(np.asarray(a).view(np.uint32), np.asarray(b).view(np.uint32))


def table(title, head, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" if i == 0 else "--:" for i in range(len(head))) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


def ns(seconds, samples):
    return f"{seconds / samples * 1e9:.3f}"


def one_core(rows_kernel, sweep_kernel):
    import scipy.signal
    x = walks(SERIES, LENGTH)                  # [series][bars]
    columns = np.ascontiguousarray(x.T)        # [bars][series], C
    samples = x.size
    ctx = veltrane.Context(threads=1)
    results = {}
    for name, fn in FUNCTIONS.items():
        periods = PERIOD[name]
        want = np.empty_like(x)
        export_loop(name, x, periods, want)
        line = {}
        y = np.empty_like(x)
        line["export per series"] = (best(lambda: export_loop(name, x, periods, y)), True)
        out = np.empty_like(x).T
        t = best(lambda: fn(x.T, *periods, out=out, context=ctx))
        line["engine, rows"] = (t, same(out.T, want))
        out = np.empty_like(columns)
        t = best(lambda: fn(columns, *periods, out=out, context=ctx))
        line["engine, columns"] = (t, same(out.T, want))
        k = coefficients(name, periods)
        t = best(lambda: rows_kernel(KIND[name], x, k, y))
        line["numba @njit"] = (t, same(y, want))
        for dtype in (np.float32, np.float64):
            data = x.astype(dtype)

            def run():
                z = data
                for b, a in lfilter_ba(name, periods):
                    z = scipy.signal.lfilter(np.array(b, dtype), np.array(a, dtype), z, axis=-1)
                return z
            z = run()
            line[f"lfilter {np.dtype(dtype).name}"] = (best(run), same(z.astype(np.float32),
                                                                        want))
        results[name] = line
    names = list(FUNCTIONS)
    routes = list(results[names[0]])
    table(f"One core: {SERIES:,} series of {LENGTH:,} samples, ns per sample per series "
          f"(bits: the export's bits, = or x)",
          ["route"] + names,
          [[r] + [f"{ns(results[n][r][0], samples)} {'=' if results[n][r][1] else 'x'}"
                  for n in names] for r in routes])

    # One series under many periods.
    s = walks(1, SWEEP_LENGTH, seed=2)[0]
    rows = {}
    for name, fn in FUNCTIONS.items():
        sets = [(p, 10) if name == "BandPass" else (p,) for p in SWEEP]
        want = np.empty((len(sets), SWEEP_LENGTH), np.float32)
        for i, ps in enumerate(sets):
            getattr(_library.library(), name)(s.ctypes.data, *ps, SWEEP_LENGTH,
                                              want[i].ctypes.data)
        work = len(sets) * SWEEP_LENGTH
        line = {}
        y = np.empty_like(want)

        def loop():
            f = getattr(_library.library(), name)
            for i, ps in enumerate(sets):
                f(s.ctypes.data, *ps, SWEEP_LENGTH, y[i].ctypes.data)
        line["export per period"] = (best(loop), True)
        arg = sets if name == "BandPass" else [p for (p,) in sets]
        out = np.empty((SWEEP_LENGTH, len(sets)), np.float32)
        t = best(lambda: fn(s, arg, out=out, context=ctx))
        line["engine, sweep (n, P)"] = (t, same(out.T, want))
        ks = np.stack([coefficients(name, ps) for ps in sets])
        t = best(lambda: sweep_kernel(KIND[name], s, ks, y))
        line["numba @njit per period"] = (t, same(y, want))
        rows[name] = (line, work)
    table(f"One core: one series of {SWEEP_LENGTH:,} samples under periods 5 to 200 "
          f"(BandPass: (p, 10)), ns per sample per period",
          ["route"] + names,
          [[r] + [f"{ns(rows[n][0][r][0], rows[n][1])} {'=' if rows[n][0][r][1] else 'x'}"
                  for n in names] for r in rows[names[0]][0]])
    ctx.close()


def scaling(parallel_kernel):
    import numba
    counts = sorted({t for t in (1, 2, 4, 8, CORES) if t <= CORES})
    pool = ThreadPoolExecutor(max_workers=CORES)
    for length, where in ((LENGTH, "in cache"), (MEMORY_LENGTH, "from memory")):
        x = walks(SERIES, length, seed=3)
        y = np.empty_like(x)
        out = np.empty_like(x).T
        out.fill(0)
        y.fill(0)
        samples = x.size
        rows = []
        for name in ("SuperSmoother", "HighPass", "BandPass", "Veltrane"):
            periods = PERIOD[name]
            line = [f"engine, rows, {name}"]
            for t in counts:
                with veltrane.Context(threads=t) as ctx:
                    line.append(ns(best(lambda: FUNCTIONS[name](x.T, *periods, out=out,
                                                                  context=ctx)), samples))
            rows.append(line)
        name, periods = "SuperSmoother", PERIOD["SuperSmoother"]
        line = [f"export per series, {name}"]
        for t in counts:
            line.append(ns(best(lambda: export_threads(name, x, periods, y, pool, t)), samples))
        rows.append(line)
        line = [f"numba prange, {name}"]
        k = coefficients(name, periods)
        for t in counts:
            numba.set_num_threads(t)
            line.append(ns(best(lambda: parallel_kernel(KIND[name], x, k, y)), samples))
        numba.set_num_threads(CORES)
        rows.append(line)
        with veltrane.Context(threads=CORES) as ctx:
            t = best(lambda: veltrane.super_smoother(x.T, 10, out=out, context=ctx))
        rate = 8 * samples / t / 1e9
        table(f"Threads: {SERIES:,} series of {length:,} samples ({where}; "
              f"{8 * samples / 1e9:.2f} GB moved a call, 8 bytes a sample; engine "
              f"SuperSmoother on {CORES} threads: {rate:.1f} GB/s), ns per sample per series",
              ["route"] + [f"{t} thread{'s' if t > 1 else ''}" for t in counts], rows)
    pool.shutdown()


def copy_threads(x, y, pool, threads):
    """np.copyto of x into y, a share of the rows for each of `threads`
    Python threads."""
    step = -(-x.shape[0] // threads)
    list(pool.map(lambda a: np.copyto(y[a:a + step], x[a:a + step]),
                  range(0, x.shape[0], step)))


def all_cores(parallel_kernel, copy_kernel):
    import numba
    x = walks(SERIES, WIDE_LENGTH, seed=4)     # [series][bars]: rows
    samples = x.size
    y = np.zeros_like(x)
    out = np.zeros_like(x).T
    # The same rows 16 samples (one cache line) further apart than their
    # length: 2^18 bytes apart, the rows of a task share cache sets.
    apart = np.zeros((SERIES, WIDE_LENGTH + 16), np.float32)[:, :WIDE_LENGTH]
    apart[:] = x
    apart_out = np.zeros((SERIES, WIDE_LENGTH + 16), np.float32)[:, :WIDE_LENGTH]
    pool = ThreadPoolExecutor(max_workers=CORES)
    numba.set_num_threads(CORES)
    contexts = {"auto": veltrane.Context(threads=CORES), "avx2": None}
    try:
        contexts["avx2"] = veltrane.Context(threads=CORES, kernel="avx2")
    except ValueError:
        del contexts["avx2"]
    kernel = contexts["auto"].kernel
    wants = {}
    for name in FUNCTIONS:
        want = np.empty_like(x)
        export_loop(name, x, PERIOD[name], want)
        wants[name] = want
    routes = {}                                # route: {column: [seconds, bits]}
    # The cores' arithmetic: the engine on one core, a quarter of the rows
    # (also from memory), its time a sample over the core count is what all
    # cores would take if nothing but their arithmetic bound them.
    one = veltrane.Context(threads=1)
    quarter = SERIES // 4
    floor = {name: math.inf for name in FUNCTIONS}
    # Engine (auto) over the fastest copy of the same round, each round.
    ratios = {name: [] for name in FUNCTIONS}

    def note(route, column, seconds, bits=None):
        cell = routes.setdefault(route, {}).setdefault(column, [seconds, bits])
        cell[0] = min(cell[0], seconds)
        if bits is not None:
            cell[1] = bits if cell[1] is None else cell[1] and bits

    for _ in range(WIDE_ROUNDS):
        out.fill(0)
        copied = best(lambda: copy_threads(x, out.T, pool, CORES))
        note("copy, np.copyto", "copy", copied, same(out.T, x))
        y.fill(0)
        t = best(lambda: copy_kernel(x, y))
        note("copy, numba prange", "copy", t, same(y, x))
        copied = min(copied, t)
        for name, fn in FUNCTIONS.items():
            periods = PERIOD[name]
            for which, ctx in contexts.items():
                out.fill(0)
                t = best(lambda: fn(x.T, *periods, out=out, context=ctx))
                note(f"engine, {ctx.kernel}" + (" (auto)" if which == "auto" else " (forced)"),
                     name, t, same(out.T, wants[name]))
                if which == "auto":
                    ratios[name].append(t / copied)
            out.fill(0)
            t = best(lambda: fn(x[:quarter].T, *periods, out=out[:, :quarter], context=one))
            floor[name] = min(floor[name], t * SERIES / quarter / CORES)
            assert same(out[:, :quarter].T, wants[name][:quarter])
            ctx = contexts["auto"]
            apart_out.fill(0)
            t = best(lambda: fn(apart.T, *periods, out=apart_out.T, context=ctx))
            note(f"engine, {ctx.kernel} (auto), rows {4 * (WIDE_LENGTH + 16):,} bytes apart",
                 name, t, same(apart_out, wants[name]))
            y.fill(0)
            k = coefficients(name, periods)
            t = best(lambda: parallel_kernel(KIND[name], x, k, y))
            note("numba prange", name, t, same(y, wants[name]))
    for ctx in contexts.values():
        ctx.close()
    one.close()
    pool.shutdown()

    names = list(FUNCTIONS)
    copy = min(routes["copy, np.copyto"]["copy"][0], routes["copy, numba prange"]["copy"][0])
    lines = []
    for route, cells in routes.items():
        if "copy" in cells:
            t, bits = cells["copy"]
            lines.append([route] + [f"{ns(t, samples)} {'=' if bits else 'x'}"] * len(names))
            continue
        lines.append([route] + [f"{ns(cells[n][0], samples)} {'=' if cells[n][1] else 'x'}"
                                for n in names])
    engine = routes[f"engine, {kernel} (auto)"]
    lines.append([f"engine, {kernel} (auto) / fastest copy"] +
                 [f"{engine[n][0] / copy:.2f}" for n in names])
    lines.append([f"engine, {kernel} (auto) / fastest copy of its round, median (range)"] +
                 [f"{np.median(ratios[n]):.2f} ({min(ratios[n]):.2f}-{max(ratios[n]):.2f})"
                  for n in names])
    lines.append([f"the cores' arithmetic: engine, {kernel}, one core / {CORES}"] +
                 [ns(floor[n], samples) for n in names])
    lines.append([f"numba prange / engine, {kernel} (auto)"] +
                 [f"{routes['numba prange'][n][0] / engine[n][0]:.1f}" for n in names])
    table(f"All {CORES} cores: {SERIES:,} series of {WIDE_LENGTH:,} samples along rows (from "
          f"memory: {4 * samples / 2**20:.0f} MiB in, {4 * samples / 2**20:.0f} MiB out), ns per "
          f"sample per series, fastest of {WIDE_ROUNDS} round{'s' if WIDE_ROUNDS > 1 else ''} "
          f"(bits: the export's bits, or for a copy its input's, = or x; a copy's figure, "
          f"the same bytes for every filter, in each column)",
          ["route"] + names, lines)


def main():
    load = os.getloadavg()
    ctx = veltrane.Context()
    print(f"# anchors: {CORES} processors online, kernel {ctx.kernel}, load average "
          f"{load[0]:.1f} at the start (other work shares the machine)")
    ctx.close()
    rows_kernel, parallel_kernel, sweep_kernel, copy_kernel = numba_kernels()
    if ALL_CORES:
        all_cores(parallel_kernel, copy_kernel)
    else:
        one_core(rows_kernel, sweep_kernel)
        scaling(parallel_kernel)
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
