#!/usr/bin/python3
"""What a bar of a universe costs from Python: StreamBank.push of one row
of 5,000 symbols, beside the loop of Stream.push it replaces, in one run:
microseconds per row (the fastest and the median of 7 repeats).

    VELTRANE_LIBRARY=build/libVeltrane.so \\
    VELTRANE_ENGINE_LIBRARY=build/src/engine/libVeltraneEngine.so \\
    PYTHONPATH=python /usr/bin/python3 bench/python_bank.py [--quick]

(build/ configured with -DVELTRANE_BUILD_PYTHON=ON and the targets
Veltrane, VeltraneEngine and veltrane_python built; or an installed
package and no variables.)  Needs Debian's python3-numpy and
python3-pandas.  Prints one Markdown table, SuperSmoother(10) and
BandPass(48,10), periods alike for every symbol:

- push of a float64 row (a numpy array in the bank's order), of a float32
  row, and of a float32 row into out= (the row itself: in place);
- push of a pandas Series indexed by symbol (float64, the bank's order,
  the same Index object bar after bar), and of one with 250 symbols
  without the bar (NaN);
- push of a float64 row with mask= (one symbol in 20 without the bar);
- the 5,000 Stream.push calls of the same row (a loop over the streams
  and the row's values as Python floats);
- run of a block of 1,000 bars by 5,000 symbols, per bar.
"""

import statistics
import sys
import timeit

import numpy as np
import pandas as pd

import veltrane

QUICK = "--quick" in sys.argv
REPEATS = 7
SYMBOLS = 5000


def measure(fn, seconds=0.2):
    """(fastest, median) microseconds per call over 7 repeats."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2 / REPEATS) if number > 1 else 1)
    if QUICK:
        number = max(1, number // 10)
    runs = [t / number * 1e6 for t in timer.repeat(REPEATS, number)]
    return min(runs), statistics.median(runs)


def rows(filter, periods):
    rng = np.random.default_rng(1)
    names = [f"S{k:04d}" for k in range(SYMBOLS)]
    history = (100 + rng.standard_normal((200, SYMBOLS)).cumsum(axis=0))
    bank = veltrane.StreamBank(filter, names, *periods)
    bank.run(history)
    x = history[-1].copy()
    x32 = x.astype(np.float32)
    index = pd.Index(names)
    series = pd.Series(x, index=index)
    holes = x.copy()
    holes[::20] = np.nan
    gappy = pd.Series(holes, index=index)
    mask = np.ones(SYMBOLS, bool)
    mask[::20] = False
    streams = [veltrane.Stream(filter, *periods) for _ in range(SYMBOLS)]
    values = x.tolist()

    def loop():
        for s, v in zip(streams, values):
            s.push(v)

    block = history[:1000] if not QUICK else history[:100]
    bars = block.shape[0]
    block32 = np.ascontiguousarray(np.tile(block.astype(np.float32), (1000 // bars, 1)))
    run_bank = bank.copy()
    table = [
        ("push, float64 row", measure(lambda: bank.push(x))),
        ("push, float32 row", measure(lambda: bank.push(x32))),
        ("push, float32 row, out= the row", measure(lambda: bank.push(x32, out=x32))),
        ("push, Series indexed by symbol", measure(lambda: bank.push(series))),
        ("push, Series, 1 symbol in 20 NaN", measure(lambda: bank.push(gappy))),
        ("push, float64 row, mask= 1 in 20 out", measure(lambda: bank.push(x, mask=mask))),
        ("5,000 Stream.push calls", measure(loop)),
    ]
    fast, median = measure(lambda: run_bank.run(block32, out=block32), seconds=1.0)
    n = block32.shape[0]
    table.append((f"run, {n:,} bars x 5,000, per bar", (fast / n, median / n)))
    return table


def main():
    cases = [("super_smoother", (10,)), ("band_pass", (48, 10))]
    results = [rows(f, p) for f, p in cases]
    print("| us a row of 5,000 symbols, fastest / median | SuperSmoother(10) | BandPass(48,10) |")
    print("| --- | ---: | ---: |")
    for k, (what, _) in enumerate(results[0]):
        cells = [f"{r[k][1][0]:.2f} / {r[k][1][1]:.2f}" for r in results]
        print(f"| {what} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
