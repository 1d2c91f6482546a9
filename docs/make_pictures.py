#!/usr/bin/python3
"""Draws the README's pictures with the Python package over the library.

    /usr/bin/python3 docs/make_pictures.py [OUTPUT_DIR]

filters.png: the bundled daily closes (data/daily-ohlcv.csv), last
year, with Veltrane(20) and SuperSmoother(10) over them, and HighPass(48)
and BandPass(48,10) in a panel below; beside them, a close-up of one sharp
turning point, bar by bar, where the two smoothers turn on different bars.

response.png: for each of the four filters, its gain and its lag (group
delay, in bars) against the period of a sine wave, in bars.  Both come from
the filter's impulse response as the library computes it (a unit impulse
after zeros, filtered by the exported function): the gain is the magnitude
of its Fourier transform, the group delay -d(phase)/d(omega).

The script prints the figures the README quotes (half-power periods, the
peak of Veltrane's gain, lags), so that the text can be checked against it.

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

# The close-up in filters.png: the sell-off of July 2002 and its low on
# 2002-07-23, one of the sharpest V-shaped turns in the bundled closes.
# The window runs from a calm stretch before the fall to the rebound after.
CLOSE_UP = (np.datetime64("2002-07-01"), np.datetime64("2002-08-09"))

# Half power: the gain at which a sine wave keeps half its power, 1/sqrt(2)
# (-3.01 dB).
HALF_POWER = np.sqrt(0.5)
# The lag is drawn only where the filter keeps at least a tenth of the wave
# (-20 dB): below that the delay of what is left matters to no one, and near
# a zero of the response it is numerically meaningless.
LAG_MIN_GAIN = 0.1


def color(name):
    return COLORS[name.split("(")[0]]


def read_daily(path):
    table = np.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="utf-8")
    dates = np.array(table["Date"], dtype="datetime64[D]")
    return dates, np.asarray(table["Close"], dtype=np.float32)


def style(ax):
    ax.grid(True, color="#e4e4e4", lw=0.6)
    ax.spines[["top", "right"]].set_visible(False)


def turning_bar(y, around, low):
    """The first bar from `around - 3` on where y stops falling (a low) or
    rising (a top): the bar on which the curve turns."""
    for j in range(max(around - 3, 1), y.size - 1):
        if (low and y[j] <= y[j - 1] and y[j] < y[j + 1]) or \
                (not low and y[j] >= y[j - 1] and y[j] > y[j + 1]):
            return j
    raise ValueError("no turn after bar %d" % around)


def draw_close_up(ax, dates, close, lines):
    a, b = np.searchsorted(dates, CLOSE_UP)
    window = slice(a, b + 1)
    low = a + int(np.argmin(close[window]))
    bars = np.arange(a, b + 1) - low
    ax.plot(bars, close[window], color=COLORS["close"], lw=1.0, marker=".", ms=5,
            label="Close", zorder=1)
    ax.axvline(0, color="#cccccc", lw=0.8, ls=":", zorder=0)
    print("close-up: lowest close %.2f on %s" % (close[low], dates[low]))
    for name in ("Veltrane(20)", "SuperSmoother(10)"):
        y = lines[name]
        turn = turning_bar(y, low, low=True)
        late = turn - low
        ax.plot(bars, y[window], color=color(name), lw=1.6, marker="o", ms=3.2,
                label=name, zorder=2)
        ax.plot([late], [y[turn]], "o", ms=9, mfc="none", mec=color(name), mew=1.6,
                zorder=3)
        # The notes sit in the empty lower left, with an arrow to the turn.
        ax.annotate("%s turns %d bar%s\nafter the lowest close"
                    % (name.split("(")[0], late, "" if late == 1 else "s"),
                    (late, y[turn]), xytext=(0.04, 0.2 if name.startswith("S") else 0.08),
                    textcoords="axes fraction", color=color(name), fontsize=9,
                    arrowprops={"arrowstyle": "->", "color": color(name), "lw": 1.0,
                                "shrinkB": 6})
        print("close-up: %s lowest %.3f on %s, %d bar(s) after the close"
              % (name, y[turn], dates[turn], late))
    ax.set_title("Close-up: the low of %s" % dates[low].astype(object).strftime("%d %b %Y"))
    ax.set_xlabel("bars from the lowest close")
    ax.set_ylabel("price")
    ax.legend(loc="upper right", frameon=False, fontsize=9)
    style(ax)


def draw_filters(path):
    dates, close = read_daily(DATA)
    # The filters run over the whole series; the pictures show parts of it
    # far from the warm-up.
    lines = {
        "Veltrane(20)": veltrane.veltrane(close, 20),
        "SuperSmoother(10)": veltrane.super_smoother(close, 10),
        "HighPass(48)": veltrane.high_pass(close, 48),
        "BandPass(48,10)": veltrane.band_pass(close, 48, 10),
    }
    start = np.searchsorted(dates, dates[-1] - np.timedelta64(365, "D"))
    d = dates[start:].astype("datetime64[ms]").astype(object)
    window = slice(start, None)

    fig = plt.figure(figsize=(14, 6.4))
    grid = fig.add_gridspec(2, 2, width_ratios=[2.25, 1], height_ratios=[2, 1])
    top = fig.add_subplot(grid[0, 0])
    bottom = fig.add_subplot(grid[1, 0], sharex=top)
    close_up = fig.add_subplot(grid[:, 1])

    top.plot(d, close[window], color=COLORS["close"], lw=1.0, marker=".", ms=3,
             label="Close")
    for name in ("Veltrane(20)", "SuperSmoother(10)"):
        top.plot(d, lines[name][window], color=color(name), lw=1.6, label=name)
    top.set_ylabel("price")
    top.set_title("Daily closes, last year of data/daily-ohlcv.csv")
    top.legend(loc="upper left", frameon=False)
    top.tick_params(labelbottom=False)
    bottom.axhline(0, color="#999999", lw=0.8)
    for name in ("HighPass(48)", "BandPass(48,10)"):
        bottom.plot(d, lines[name][window], color=color(name), lw=1.4, label=name)
    bottom.set_ylabel("oscillation")
    bottom.legend(loc="upper left", frameon=False, ncol=2)
    bottom.xaxis.set_major_locator(mdates.MonthLocator(bymonth=range(1, 13, 2)))
    bottom.xaxis.set_major_formatter(mdates.DateFormatter("%b %Y"))
    for ax in (top, bottom):
        style(ax)
    draw_close_up(close_up, dates, close, lines)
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


def transform(h, period):
    """The Fourier transform of h at one period (bars per cycle)."""
    n = np.arange(h.size)
    return np.dot(h, np.exp(-2j * np.pi * n / period))


def half_power_periods(h, period, gain):
    """Every period at which the gain crosses 1/sqrt(2): located between two
    neighbouring FFT bins, then refined by bisection on the transform."""
    above = gain >= HALF_POWER
    found = []
    for k in np.nonzero(above[1:] != above[:-1])[0]:
        lo, hi = period[k], period[k + 1]
        side = abs(transform(h, lo)) >= HALF_POWER
        for _ in range(50):
            mid = 0.5 * (lo + hi)
            if (abs(transform(h, mid)) >= HALF_POWER) == side:
                lo = mid
            else:
                hi = mid
        found.append(0.5 * (lo + hi))
    return sorted(found)


def response(call):
    """(period, gain, lag, h) over the FFT bins, longest period first.  The
    group delay -d(phase)/d(omega) of H = FFT(h) is Re(FFT(n h) / FFT(h)):
    exact, with no differencing of a wrapped phase."""
    h = impulse_response(call)
    n = np.arange(h.size)
    spectrum = np.fft.rfft(h)
    freq = np.fft.rfftfreq(h.size)  # cycles per bar
    keep = freq > 0
    gain = np.abs(spectrum[keep])
    lag = np.real(np.fft.rfft(n * h)[keep] / spectrum[keep])
    lag[gain < LAG_MIN_GAIN] = np.nan
    return 1.0 / freq[keep], gain, lag, h


def draw_response(path):
    filters = [
        ("Veltrane(20)", lambda x: veltrane.veltrane(x, 20), (20,)),
        ("SuperSmoother(10)", lambda x: veltrane.super_smoother(x, 10), (10,)),
        ("HighPass(48)", lambda x: veltrane.high_pass(x, 48), (48,)),
        ("BandPass(48,10)", lambda x: veltrane.band_pass(x, 48, 10), (10, 48)),
    ]
    ticks = [2, 5, 10, 20, 48, 100, 400]
    fig, axes = plt.subplots(2, 4, figsize=(14, 6.8), sharex=True,
                             gridspec_kw={"height_ratios": [1.25, 1]})
    # One gain scale for all four; the lag has one scale for the two
    # smoothers (a few bars) and one for the two oscillators (up to 15).
    for ax in axes[0, 1:]:
        ax.sharey(axes[0, 0])
    axes[1, 1].sharey(axes[1, 0])
    axes[1, 3].sharey(axes[1, 2])
    lags = {}
    for column, (name, call, periods) in enumerate(filters):
        up, down = axes[0, column], axes[1, column]
        period, gain, lag, h = response(call)
        lags[name] = lag
        c = color(name)
        for ax in (up, down):
            for p in periods:
                ax.axvline(p, color="#bbbbbb", lw=0.8, ls=":")
            style(ax)
        up.axhline(1.0, color="#999999", lw=0.8)
        up.axhline(HALF_POWER, color="#bbbbbb", lw=0.8, ls="--")
        up.plot(period, gain, color=c, lw=2.0)
        up.set_title(name, color=c, fontsize=12)
        down.axhline(0.0, color="#999999", lw=0.8)
        down.plot(period, lag, color=c, lw=2.0)

        halves = half_power_periods(h, period, gain)
        for p in halves:
            # The label goes on the side of the curve that is stopped.
            stops_long = abs(transform(h, 1.1 * p)) < HALF_POWER
            up.plot([p], [HALF_POWER], "o", color=c, ms=5)
            up.annotate("%.1f" % p, (p, HALF_POWER), xytext=(5 if stops_long else -5, -4),
                        textcoords="offset points", ha="left" if stops_long else "right",
                        va="top", color=c, fontsize=9)
        print("%s: half power (gain %.4f, -3 dB) at %s bars"
              % (name, HALF_POWER, ", ".join("%.2f" % p for p in halves)))
        drawn = period <= 400
        k = np.argmax(np.where(drawn, gain, 0.0))
        print("%s: highest gain %.3f at %.1f bars" % (name, gain[k], period[k]))
        if name.startswith("Veltrane"):
            k = int(np.argmax(gain))
            up.annotate("%.2f at %.1f bars" % (gain[k], period[k]), (period[k], gain[k]),
                        xytext=(0, 6), textcoords="offset points", ha="center",
                        color=c, fontsize=9)
            above = period[gain >= 1.0]
            print("%s: gain above 1 from %.1f bars on" % (name, above.min()))
            # Veltrane is the input minus HighPass of the same period: the
            # peak is where that HighPass runs well ahead of the wave.
            hp = transform(impulse_response(lambda x: veltrane.high_pass(x, 20)), period[k])
            print("%s: at %.1f bars HighPass(20) has gain %.3f and leads by %.0f degrees"
                  % (name, period[k], abs(hp), np.degrees(np.angle(hp))))

        drawn = (period <= 400) & ~np.isnan(lag)
        k = np.nanargmax(np.where(drawn, lag, np.nan))
        down.plot([period[k]], [lag[k]], "o", color=c, ms=5)
        down.annotate("%.1f bars at %.0f" % (lag[k], period[k]), (period[k], lag[k]),
                      xytext=(0, 6), textcoords="offset points", ha="center",
                      color=c, fontsize=9)
        print("%s: lag %s bars; drawn from %.1f to %.0f bars, peak %.2f at %.1f"
              % (name, ", ".join("%.2f at %d" % (lag[np.argmin(abs(period - p))], p)
                                 for p in (10, 20, 48, 100, 400)),
                 period[drawn].min(), period[drawn].max(), lag[k], period[k]))
        down.set_xlabel("period (bars)")
    # The longest period at which Veltrane(20) lags as much as
    # SuperSmoother(10): beyond it (slower swings, trends) it lags less.
    # The bins run from the longest period to the shortest.
    first = np.nonzero(lags["Veltrane(20)"] >= lags["SuperSmoother(10)"])[0].min()
    print("Veltrane(20) lags less than SuperSmoother(10) beyond %.1f bars" % period[first])
    for ax in axes.flat:
        ax.set_xscale("log")
        ax.set_xlim(2, 400)
        ax.set_xticks(ticks)
        ax.set_xticklabels([str(t) for t in ticks])
        ax.minorticks_off()
    for ax in (axes[0, 1], axes[0, 2], axes[0, 3], axes[1, 1], axes[1, 3]):
        ax.tick_params(labelleft=False)
    axes[0, 0].set_ylim(0, 1.4)
    axes[0, 0].set_ylabel("gain (output / input amplitude)")
    axes[0, 0].text(2.1, HALF_POWER + 0.02, "half power", color="#888888", fontsize=8)
    axes[1, 0].set_ylim(-0.3, 4)
    axes[1, 0].set_ylabel("lag (group delay, bars)")
    axes[1, 2].set_ylim(-1, 17)
    axes[1, 2].set_yticks([0, 5, 10, 15])
    fig.suptitle("Gain and lag against the period of a sine wave", fontsize=13)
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
