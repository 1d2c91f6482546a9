#!/usr/bin/python3
"""Draws the README's pictures with the Python package over the library.

    /usr/bin/python3 docs/make_pictures.py [OUTPUT_DIR]

filters.png: the bundled daily closes (data/daily-ohlcv.csv), last
year, with Veltrane(20) and SuperSmoother(10) over them, and HighPass(48)
and BandPass(48,10) in a panel below.

response.png: the gain of the same four filters against the period of a
sine wave, in bars.  Each curve is the magnitude of the Fourier transform of
the filter's impulse response, which the library itself computes: a unit
impulse after zeros, filtered by the exported function.

Needs numpy and matplotlib (Debian: python3-numpy, python3-matplotlib) and
the shared library (see the veltrane package: next to it, $VELTRANE_LIBRARY,
or the system path).
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import veltrane  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "daily-ohlcv.csv")
COLORS = {"close": "#9a9a9a", "Veltrane": "#1f5fbf", "SuperSmoother": "#e08000",
          "HighPass": "#2a9d3a", "BandPass": "#c0304a"}


def read_daily(path):
    table = np.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="utf-8")
    dates = np.array(table["Date"], dtype="datetime64[D]")
    return dates, np.asarray(table["Close"], dtype=np.float32)


def draw_filters(path):
    dates, close = read_daily(DATA)
    # The filters run over the whole series; the picture shows its end, far
    # from the warm-up.
    lines = {
        "Veltrane(20)": veltrane.veltrane(close, 20),
        "SuperSmoother(10)": veltrane.super_smoother(close, 10),
        "HighPass(48)": veltrane.high_pass(close, 48),
        "BandPass(48,10)": veltrane.band_pass(close, 48, 10),
    }
    start = np.searchsorted(dates, dates[-1] - np.timedelta64(365, "D"))
    d = dates[start:].astype("datetime64[ms]").astype(object)
    window = slice(start, None)

    fig, (top, bottom) = plt.subplots(
        2, 1, figsize=(10, 6.4), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
    top.plot(d, close[window], color=COLORS["close"], lw=1.0, marker=".", ms=3,
             label="Close")
    for name in ("Veltrane(20)", "SuperSmoother(10)"):
        top.plot(d, lines[name][window], color=COLORS[name.split("(")[0]], lw=1.6,
                 label=name)
    top.set_ylabel("price")
    top.set_title("Daily closes, last year of data/daily-ohlcv.csv")
    top.legend(loc="upper left", frameon=False)
    bottom.axhline(0, color="#999999", lw=0.8)
    for name in ("HighPass(48)", "BandPass(48,10)"):
        bottom.plot(d, lines[name][window], color=COLORS[name.split("(")[0]], lw=1.4,
                    label=name)
    bottom.set_ylabel("oscillation")
    bottom.legend(loc="upper left", frameon=False, ncol=2)
    bottom.xaxis.set_major_locator(mdates.MonthLocator(bymonth=range(1, 13, 2)))
    bottom.xaxis.set_major_formatter(mdates.DateFormatter("%b %Y"))
    for ax in (top, bottom):
        ax.grid(True, color="#e4e4e4", lw=0.6)
        ax.spines[["top", "right"]].set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def impulse_response(filter_call, length=1 << 14, at=16):
    """The filter's response to a unit impulse at index `at`, from there on.
    The warm-up lies in the zeros before it, so this is the response of the
    recursion alone."""
    x = np.zeros(at + length, dtype=np.float32)
    x[at] = 1.0
    return filter_call(x)[at:].astype(np.float64)


def draw_response(path):
    filters = [
        ("Veltrane(20)", lambda x: veltrane.veltrane(x, 20)),
        ("SuperSmoother(10)", lambda x: veltrane.super_smoother(x, 10)),
        ("HighPass(48)", lambda x: veltrane.high_pass(x, 48)),
        ("BandPass(48,10)", lambda x: veltrane.band_pass(x, 48, 10)),
    ]
    fig, ax = plt.subplots(figsize=(10, 5.2))
    for name, call in filters:
        h = impulse_response(call)
        gain = np.abs(np.fft.rfft(h))
        freq = np.fft.rfftfreq(h.size)  # cycles per bar
        keep = freq > 0
        period = 1.0 / freq[keep]
        # BandPass follows SuperSmoother at short periods and HighPass at
        # long ones: a wide pale band under them keeps all three visible.
        band = name.startswith("BandPass")
        ax.plot(period, gain[keep], color=COLORS[name.split("(")[0]], label=name,
                lw=5 if band else 1.8, alpha=0.45 if band else 1.0, zorder=1 if band else 2)
    for p in (10, 20, 48):
        ax.axvline(p, color="#bbbbbb", lw=0.8, ls=":")
    ax.axhline(1.0, color="#999999", lw=0.8)
    ax.axhline(np.sqrt(0.5), color="#cccccc", lw=0.8, ls="--")
    ax.text(2.05, np.sqrt(0.5) + 0.015, "gain 0.707 (-3 dB)", color="#888888", fontsize=8)
    ax.set_xscale("log")
    ax.set_xlim(2, 400)
    ax.set_ylim(0, 1.35)
    ticks = [2, 3, 5, 10, 20, 48, 100, 200, 400]
    ax.set_xticks(ticks)
    ax.set_xticklabels([str(t) for t in ticks])
    ax.set_xlabel("period of a sine wave (bars, log scale)")
    ax.set_ylabel("gain (output amplitude / input amplitude)")
    ax.set_title("Frequency response of the four filters")
    ax.legend(loc="center right", bbox_to_anchor=(1.0, 0.45), frameon=False)
    ax.grid(True, which="major", color="#e4e4e4", lw=0.6)
    ax.spines[["top", "right"]].set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv):
    out = argv[1] if len(argv) > 1 else HERE
    os.makedirs(out, exist_ok=True)
    draw_filters(os.path.join(out, "filters.png"))
    draw_response(os.path.join(out, "response.png"))


if __name__ == "__main__":
    main(sys.argv)
