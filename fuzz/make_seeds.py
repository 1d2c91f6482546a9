#!/usr/bin/python3
"""Writes the seed corpus of differential_fuzz: fuzz/corpus/differential_fuzz/.

Each seed is the target's input layout: one byte of caller FP state, two
int32 periods, an int32 count, then float samples (all little-endian).
Run from the project root: /usr/bin/python3 fuzz/make_seeds.py
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "corpus", "differential_fuzz")


def bits(*patterns):
    return [struct.unpack("<f", struct.pack("<I", p))[0] for p in patterns]


def seed(name, state, p1, p2, count, samples):
    blob = struct.pack("<Biii", state, p1, p2, count)
    for v in samples:
        blob += struct.pack("<I", v) if isinstance(v, int) else struct.pack("<f", v)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(blob)


walk = [100.0 + 5.0 * math.sin(i / 7.0) + 0.25 * ((i * 37) % 11 - 5) for i in range(300)]
os.makedirs(OUT, exist_ok=True)
seed("prices-20-10", 0, 20, 10, len(walk), walk)
seed("prices-in-place-order", 0, 48, 10, 200, walk[:200])
seed("short-counts", 0, 10, 10, 3, [1.0, -0.0, 2.5, 7.0, 9.0])
seed("count-4", 0, 10, 10, 4, [1.0, 2.0, 3.0, 4.0, 5.0])
seed("count-5", 0, 10, 10, 5, [1.0, 2.0, 3.0, 4.0, 5.0])
seed("negative-count", 0, 10, 10, -1, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
seed("count-int-min", 0, 10, 10, -2**31, [1.0] * 8)
seed("period-zero", 0, 0, 0, 12, walk[:12])
seed("period-negative", 0, -7, -3, 300, walk)
seed("period-extremes", 0, 2**31 - 1, -2**31, 40, walk[:40])
seed("period-one-two", 0, 1, 2, 40, walk[:40])
# Seeds with signalling and quiet NaN payloads, infinities, -0, subnormals.
seed("nan-payloads-seeds", 0, 10, 10, 8,
     [0x7F800001, 0xFFC00123, 0x7FBFFFFF, 0x80000000, 1.0, 2.0, 3.0, 4.0])
seed("nan-mid-series", 0, 10, 10, 30, walk[:10] + [0x7FC0BEEF] + walk[10:29])
seed("infinities", 0, 10, 10, 12,
     [1.0, 2.0, 3.0, 4.0, 0x7F800000, 5.0, 0xFF800000, 6.0, 7.0, 8.0, 9.0, 10.0])
seed("subnormals", 0, 10, 10, 16,
     [0x00000001, 0x80000001, 0x007FFFFF, 0x00400000] * 4)
seed("float-max-sums", 0, 10, 10, 12, [3.4028234663852886e38, -3.4028234663852886e38] * 6)
# Caller state: toward zero, FTZ and DAZ, exceptions unmasked, flags set.
seed("caller-state-hostile", 0xFF, 20, 10, 100, walk[:100])
seed("caller-state-round-up", 0x02 | 0x10, 14, 30, 100, walk[100:200])
