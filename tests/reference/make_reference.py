#!/usr/bin/python3
"""Writes tests/data/reference.txt: expected outputs of the four filters.

An independent evaluation of the filter formulas, one rounded operation at
a time: float32 operations through numpy scalars, double operations as
Python floats (IEEE binary64, round to nearest), outputs rounded to float32
when stored (a NaN stored as the one canonical quiet NaN, 0x7FC00000), the
recursion state read back from the output list.  It shares
no code with the library.  The coefficients are not computed here: they are
the correctly rounded bit patterns of a1, c2, c3 and the two c1 (from an
independent high-precision computation) for each period used, so the
vectors do not depend on any math library.

    /usr/bin/python3 tests/reference/make_reference.py > tests/data/reference.txt
"""
import csv
import os
import struct
import sys

import numpy as np

np.seterr(all="ignore")  # overflow to inf and NaN are part of the cases

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# period: a1, c2, c3, c1 of the smoother, c1 of the high-pass (hex bits)
COEFFICIENTS = {
    1: "3f881ad3c137a9be bf79bc06314906cd bf2228541f66b9ae 3ff01a4d48d2443d 3fcfcdaa78df645e",
    2: "3fbbc5f3b0537da3 bfc0d0994e969624 bf881ad3c137a9be 3ff24a48d1554217 3fcc2c44fb5f391e",
    3: "3fcd1dbe3f3919fb 3fa4f2f4cd3afccf bfaa7e0477d525d9 3ff02c587d54d148 3fd17b87ca288115",
    10: "3fe485b974ec5dd9 3ff287d3d93e97e1 bfda52ad47ec6767 3fd0335de2f207e3 3fe48e3f959cd8dd",
    20: "3fe9a05fd06c51d1 3ff8ff3772080645 bfe485b974ec5dd9 3fb43a5486e28a78 3fe9a10a163f1a98",
    48: "3fed2be303093703 3ffd0beddf5af2ad bfea97c7a5e34f8c 3f8ffaf9cb5a8c80 3fed2be8d9264d39",
    100000: "3fefffa2d79b0f5d 3fffffa2d71375cf bfefff45b04551b8 3e30f330d0000000 3fefffa2d79b0f56",
    2147483647: "3feffffffee3b2dc 3ffffffffee3b2dc bfeffffffdc765b8 0000000000000000 3feffffffee3b2dc",
    -1: "40553d9733b61b78 c046ad370c402e33 c0bc3299fe3d3561 40bc60f46c55b5bd 409c063f9024b505",
    -2147483648: "3ff00000008e2692 40000000008e2692 bff00000011c4d24 0000000000000000 3ff00000008e2692",
}


def d(bits):
    return struct.unpack(">d", bytes.fromhex(bits))[0]


def coefficients(period):
    """(c2, c3, c1 smoother, c1 high-pass) for a period."""
    if period == 0:
        # exp(-inf) = +0, cos(+inf) = NaN: c2 and both c1 are NaN, c3 = -0.
        nan = float("nan")
        a1 = 0.0
        return nan, (-a1) * a1, nan, nan
    a1, c2, c3, c1s, c1h = (d(b) for b in COEFFICIENTS[period].split())
    assert c3 == (-a1) * a1 and c1s == (1.0 - c2) - c3
    assert c1h == ((c2 + 1.0) - c3) * 0.25
    return c2, c3, c1s, c1h


f32 = np.float32

# The NaN that every computed output holds, whatever NaN the arithmetic made:
# the positive quiet NaN with a zero payload.
CANONICAL_NAN = np.frombuffer(struct.pack("<I", 0x7FC00000), dtype=np.float32)[0]


def wide(v):
    return float(v)  # float32 -> double, exact


def stored(v):
    """A computed output as stored: rounded to float32, a NaN made canonical."""
    v = f32(v)
    return CANONICAL_NAN if np.isnan(v) else v


def high_pass(x, period):
    c2, c3, _, c1 = coefficients(period)
    y = []
    for i in range(len(x)):
        if i <= 3:
            y.append(f32(0.0))
            continue
        t = x[i - 1] + x[i - 1]
        dd = x[i] - t
        dd = dd + x[i - 2]
        v = (wide(dd) * c1 + wide(y[i - 1]) * c2) + wide(y[i - 2]) * c3
        y.append(stored(v))
    return y


def super_smoother(x, period):
    c2, c3, c1, _ = coefficients(period)
    y = []
    for i in range(len(x)):
        if i <= 3:
            y.append(x[i])
            continue
        s = x[i - 1] + x[i]
        v = ((wide(s) * c1) * 0.5 + wide(y[i - 1]) * c2) + wide(y[i - 2]) * c3
        y.append(stored(v))
    return y


def veltrane(x, period):
    c2, c3, _, c1 = coefficients(period)
    w1 = (c1 + c1) - c2
    w0 = 1.0 - c1
    w2 = c3 + c1
    y = []
    for i in range(len(x)):
        if i <= 3:
            y.append(x[i])
            continue
        v = (((w1 * wide(x[i - 1]) + w0 * wide(x[i])) - w2 * wide(x[i - 2]))
             + wide(y[i - 1]) * c2) + wide(y[i - 2]) * c3
        y.append(stored(v))
    return y


def band_pass(x, hp_period, ss_period):
    return super_smoother(high_pass(x, hp_period), ss_period)


def from_bits(words):
    return [np.frombuffer(struct.pack("<I", w), dtype=np.float32)[0] for w in words]


def bits(v):
    return int(np.float32(v).view(np.uint32))


def series():
    with open(os.path.join(ROOT, "data", "daily-ohlcv.csv"), newline="") as f:
        closes = [f32(row["Close"]) for row in csv.DictReader(f)]
    out = {"close": closes}
    out["line"] = [f32(100 + i) for i in range(64)]
    out["const"] = [f32(7.25)] * 48
    out["step"] = [f32(1.0)] * 12 + [f32(3.0)] * 52
    out["alternate"] = [f32(2.0) if i % 2 == 0 else f32(5.0) for i in range(64)]
    # Seeds and special values: NaN payloads (quiet and signalling), -0,
    # subnormals, infinities, values whose float sums overflow.
    out["special"] = from_bits([
        0x7FC12345, 0xFF800001, 0x80000000, 0x00000001,        # seeds
        0x007FFFFF, 0x80000001, 0x00000000, 0x3F800000,
        0x7F7FFFFF, 0x7F7FFFFF, 0x3F800000, 0xFF7FFFFF,
        0x40000000, 0x7F800000, 0x3F800000, 0x3F800000,
    ])
    out["tiny"] = from_bits([0x00000001 * (i + 1) for i in range(32)])  # subnormals
    out["huge"] = [f32(3.0e38) if i % 3 else f32(-3.0e38) for i in range(24)]
    out["nan_late"] = [f32(10.0 + (i % 5)) for i in range(20)] + from_bits([0x7FC00001]) + \
        [f32(10.0)] * 11
    return out


def cases():
    single = [("Veltrane", veltrane), ("SuperSmoother", super_smoother), ("HighPass", high_pass)]
    for name, fn in single:
        for p in (10, 20, 48):
            yield name, (p,), "close", fn
        for p in (0, 1, 2, 3, 100000, 2147483647, -1, -2147483648):
            yield name, (p,), "close64", fn
        for s in ("line", "const", "step", "alternate", "special", "tiny", "huge", "nan_late"):
            for p in (3, 20):
                yield name, (p,), s, fn
            yield name, (0,), s, fn
    for pp in ((48, 10), (20, 20), (10, 48)):
        yield "BandPass", pp, "close", band_pass
    for pp in ((0, 10), (10, 0), (-1, 20), (20, -1), (2147483647, 1), (-2147483648, 2)):
        yield "BandPass", pp, "close64", band_pass
    for s in ("line", "const", "step", "alternate", "special", "huge", "nan_late"):
        yield "BandPass", (20, 10), s, band_pass


def words(values):
    out = []
    for i in range(0, len(values), 8):
        out.append(" ".join("%08x" % bits(v) for v in values[i:i + 8]))
    return "\n".join(out)


def main():
    data = series()
    data["close64"] = data["close"][:64]
    w = sys.stdout.write
    w("# Expected outputs of the four filters, as float32 bit patterns in hex.\n")
    w("# Made by tests/reference/make_reference.py, an independent evaluation of\n")
    w("# the formulas one rounded operation at a time (see its docstring):\n")
    w("#   /usr/bin/python3 tests/reference/make_reference.py > tests/data/reference.txt\n")
    w("# Format: 'series NAME N' then N input words; 'case FILTER PERIOD... SERIES N'\n")
    w("# then N output words (BandPass has two periods: high-pass, smoothing).\n")
    w("# Every output matches bit for bit: seeds copy the input (or are +0.0), a\n")
    w("# NaN computed from index 4 on is 0x7FC00000.\n")
    used = sorted({s for _, _, s, _ in cases()})
    for name in used:
        w("series %s %d\n%s\n" % (name, len(data[name]), words(data[name])))
    for filt, periods, s, fn in cases():
        y = fn(data[s], *periods)
        w("case %s %s %s %d\n%s\n" % (filt, " ".join(map(str, periods)), s, len(y), words(y)))


if __name__ == "__main__":
    main()
