#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets: fuzz/corpus/<target>/.

differential_fuzz: one byte of caller FP state, two int32 periods, an int32
count, then float samples (all little-endian).
csv_fuzz: reader chunk byte, record limit byte, arguments one a line, NUL,
then the CSV bytes.
snapshot_fuzz: a flags byte (1: make the CRC, 2: restore_expect too), the
expected filter, period and ss_period (int32), then the snapshot bytes.
engine_fuzz: the header of fuzz/engine_fuzz.cpp (call, filter, kernel and
threads, series, length, period sets, orders, five strides, twelve periods),
then two bytes per ragged series and float samples.
bank_fuzz: filter, kernel and threads, lanes (int16), two period bytes a
lane, then operations (see the header of fuzz/bank_fuzz.cpp).
Run from the project root: /usr/bin/python3 fuzz/make_seeds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "differential_fuzz")
CSV_OUT = os.path.join(HERE, "corpus", "csv_fuzz")
ENGINE_OUT = os.path.join(HERE, "corpus", "engine_fuzz")
BANK_OUT = os.path.join(HERE, "corpus", "bank_fuzz")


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


def csv_seed(name, chunk, limit, args, text):
    blob = bytes([chunk, limit]) + "\n".join(args).encode() + b"\0" + text
    with open(os.path.join(CSV_OUT, name), "wb") as f:
        f.write(blob)


os.makedirs(CSV_OUT, exist_ok=True)
with open(os.path.join(HERE, "..", "data", "daily-ohlcv.csv"), "rb") as f:
    daily = b"".join(f.readlines()[:24])
ALL = ["--veltrane", "20", "--supersmoother", "10", "--highpass", "48", "--bandpass", "48,10", "-"]
csv_seed("daily-all-filters", 63, 255, ALL, daily)
csv_seed("daily-chunk-1", 0, 255, ALL, daily)
csv_seed("quoted-crlf-bom", 7, 40, ["-c", "Close, adj", "--veltrane", "5", "-"],
         b'\xef\xbb\xbfDate,"Close, adj","Note"\r\n'
         b'2024-01-01,"1.5","say ""hi"""\r\n\r\n'
         b'2024-01-02," 2.5 ","two\r\nlines"\r\n2024-01-03,+3,x')
csv_seed("missing-previous", 3, 20, ["--missing", "previous", "--highpass", "3", "-"],
         b"Close\n1\nNA\n\n#N/A\n4\nnull\n6\n")
csv_seed("missing-nan", 3, 20, ["--missing", "nan", "--bandpass", "4,2", "-"],
         b"Close\n1\n\nnan\n4\n5\n6\n7\n")
csv_seed("missing-error", 3, 20, ["--veltrane", "2", "-"], b"Close\n1\n\n2,\n")
csv_seed("unclosed-quote", 5, 1, ["--veltrane", "2", "-"], b'Close\n"1\n2\n3\n')
csv_seed("ragged-rows", 9, 9, ["--veltrane", "2", "-"], b"a,Close\n1,2\n3\n4,5,6\n")
csv_seed("out-of-range", 9, 9, ["--veltrane", "2", "-"], b"Close\n1e39\n-1e39\n0x10\n1e-50\n")
csv_seed("period-limits", 9, 9, ["--any-period", "--veltrane", "2147483647",
                                  "--highpass", "-2147483648", "--supersmoother", "0", "-"],
         b"Close\n1\n2\n3\n4\n5\n")
csv_seed("bad-arguments", 9, 9, ["--veltrane", "2147483648", "--bandpass", "4", "--bogus", "-"],
         b"Close\n1\n")
csv_seed("help", 9, 9, ["--help"], b"")
# Several columns, lists and ranges: both modes write every column's filters.
csv_seed("daily-several-columns", 17, 255,
         ["-c", "Close,Open", "--veltrane", "2,3", "--bandpass", "4:6,2", "-"], daily)
csv_seed("several-columns-missing", 3, 20,
         ["-c", '"a ""b",Close', "--missing", "previous", "--highpass", "3", "-"],
         b'Close,"a ""b"\r\n1,2\r\nNA,3\r\n4,\r\n5,x\r\n')
daily_lines = daily.split(b"\n")
newest_first = b"\n".join([daily_lines[0]] + [l for l in reversed(daily_lines[1:]) if l]) + b"\n"
csv_seed("daily-newest-first", 11, 255, ["--veltrane", "20", "--bandpass", "48,10", "-"],
         newest_first)
csv_seed("daily-reverse", 75, 255, ["--reverse", "-c", "Open,Close", "--veltrane", "5",
                                    "--missing", "previous", "-"], newest_first)
csv_seed("dates-unsorted", 5, 20, ["--date-column", "When", "--highpass", "3", "-"],
         b"Close,When\n1,2024-01-02T10:00Z\n2,2024-01-02 12:00+01:00\n3,20240103\n"
         b"4,2024/01/02\n")
csv_seed("dates-compact-reverse", 5, 20, ["--reverse", "--veltrane", "3", "-"],
         b"<DATE>,Close\r\n20240105,1\r\n20240105,\"2\"\r\n\r\n20240101,3\r\n")


# Snapshots: layout 1 as an earlier version wrote them (BandPass(48,10)
# after 20 samples of close64, Veltrane(20) after 2, HighPass(10) after 4 of
# the signalling-NaN series), each also in layout 2 with its CRC-32C, and
# expectations that hold or not.
SNAP_OUT = os.path.join(HERE, "corpus", "snapshot_fuzz")


def crc32c(data):
    r = 0xFFFFFFFF
    for byte in data:
        r ^= byte
        for _ in range(8):
            r = (r >> 1) ^ (0x82F63B78 if r & 1 else 0)
    return r ^ 0xFFFFFFFF


def layout_2(old):
    b = old[:4] + struct.pack("<H", 2) + old[6:48]
    return b + struct.pack("<I", crc32c(b))


def snapshot_seed(name, flags, expect, snapshot):
    with open(os.path.join(SNAP_OUT, name), "wb") as f:
        f.write(struct.pack("<Biii", flags, *expect) + snapshot)


os.makedirs(SNAP_OUT, exist_ok=True)
OLD = {
    "band-pass": ((4, 48, 10), bytes.fromhex(
        "564c545301000400300000000a000000140000000000000048e15a4048e15a40"
        "e7230a3d88576c3d1393d23cd481033c")),
    "veltrane-warm-up": ((1, 20, 0), bytes.fromhex(
        "564c545301000100140000000000000002000000000000003d0a4740b81e4540"
        "00000000000000003d0a4740b81e4540")),
    "high-pass-snan": ((3, 10, 0), bytes.fromhex(
        "564c5453010003000a000000000000000400000000000000010080ff0100a07f"
        "00000000000000000000000000000000")),
}
for name, (expect, old) in OLD.items():
    snapshot_seed(name + "-layout-1", 2, expect, old)
    snapshot_seed(name + "-layout-2", 2, expect, layout_2(old))
    snapshot_seed(name + "-sealed", 3, expect, layout_2(old))
    snapshot_seed(name + "-mismatch", 2, (expect[0], expect[1] + 1, expect[2]), layout_2(old))
snapshot_seed("band-pass-period-flipped", 2, (4, 49, 10),
              layout_2(OLD["band-pass"][1])[:8] + b"\x31" + layout_2(OLD["band-pass"][1])[9:])
snapshot_seed("bad-expectation", 2, (1, 20, 5), layout_2(OLD["veltrane-warm-up"][1]))
snapshot_seed("short", 2, (1, 20, 0), b"VLTS\x02\x00")


# engine_fuzz.  Stride codes (see stride() in engine_fuzz.cpp): 0 the dense
# layout, 5 negated, 7 zero, 9 the int64 itself, 10 2^62, 11 2^61 + 8,
# 12 INT64_MAX / 4, 13 INT64_MIN, 15 at the size bound; 0x80 negates.
DENSE = (0, 0)


def engine_seed(name, call, filt, kernel, series, length, sets, orders, strides,
                periods=(20, 10), ragged=(), samples=()):
    periods = list(periods) + [0] * (12 - len(periods))
    blob = struct.pack("<BBBbhbB", call, filt, kernel, series, length, sets, orders)
    for code, raw in strides:
        blob += struct.pack("<Bq", code, raw)
    blob += struct.pack("<12h", *periods)
    for first, count in ragged:
        blob += bytes([first, count & 0xFF])
    for v in samples:
        blob += struct.pack("<I", v) if isinstance(v, int) else struct.pack("<f", v)
    with open(os.path.join(ENGINE_OUT, name), "wb") as f:
        f.write(blob)


os.makedirs(ENGINE_OUT, exist_ok=True)
dense = [DENSE] * 5
engine_seed("block-rows", 0, 2, 0x00, 7, 40, 1, 0, dense, samples=walk[:60])
engine_seed("block-columns-avx2", 0, 1, 0x02, 20, 90, 1, 1 | 2 * 3, dense, samples=walk)
engine_seed("grid-bandpass", 1, 4, 0x01, 5, 64, 3, 0, dense, periods=(48, 10, 0, 20, -1, 5),
            samples=walk[:100])
engine_seed("grid-table-columns", 1, 3, 0x12, 1, 120, 6, 2 * 5, dense,
            periods=(20, 3, 0, -7, 32767, -32768))
engine_seed("long-threads", 0xC0, 2, 0x32, 30, 300, 1, 0, dense)
engine_seed("in-place-columns", 0x20 | 2, 1, 0x02, 16, 80, 1, 1 | 2 * 3, dense,
            ragged=[(i, 60 - i) for i in range(16)])
engine_seed("ragged-columns", 2, 2, 0x02, 18, 0, 2, 1 | 2 * 3, dense,
            ragged=[(3 * i, 40 + i) for i in range(18)], samples=walk[:50])
engine_seed("ragged-far-apart", 2, 1, 0x02, 2, 0, 1, 1 | 2 * 3, dense,
            ragged=[(0, 10), (249, 10)])
engine_seed("ragged-first-negative", 2, 3, 0x00, 3, 0, 1, 0, dense,
            ragged=[(5, 10), (253, 5), (0, 0)])
engine_seed("reversed-strides", 1, 4, 0x01, 6, 50, 2, 0,
            [(5, 0), (0x85, 0), (5, 0), (0, 0), (5, 0)], periods=(48, 10, 20, 10))
engine_seed("hostile-series-2-62", 0, 2, 0x00, 2, 8, 1, 0,
            [DENSE, DENSE, DENSE, (10, 0), DENSE])
engine_seed("hostile-sample-int64-max-4", 0, 2, 0x02, 2, 8, 1, 0,
            [(12, 0), DENSE, DENSE, DENSE, DENSE])
engine_seed("hostile-ragged-2-61-8", 2, 1, 0x02, 2, 0, 1, 1 | 2 * 3,
            [DENSE, DENSE, DENSE, DENSE, (11, 0)], ragged=[(0, 4), (1, 3)])
engine_seed("hostile-ptrdiff-min", 1, 3, 0x01, 3, 20, 2, 0,
            [DENSE, (13, 0), DENSE, DENSE, DENSE])
engine_seed("hostile-period-at-bound", 1, 2, 0x00, 2, 8, 2, 0,
            [DENSE, DENSE, (15, 1), DENSE, DENSE])


# bank_fuzz.  Operations: 0 push, 1 run, 2 a lane out and back, 3 a fresh
# state in, 4 snapshot and restore (odd byte after it: damaged), 5 the
# bank moved, 6 a long run; a push or run takes a bars byte (runs), four
# stride codes (0: 1, 2: lanes, 6: bars, 8: PTRDIFF_MIN, 9: an int32 that
# follows) and a mask byte, then sample bytes.
import random

os.makedirs(BANK_OUT, exist_ok=True)
bank_random = random.Random(5)


def bank_seed(name, filt, kernel, lanes, ops):
    n = lanes % 6000 if lanes & 0x4000 else lanes % 70
    blob = bytes([filt, kernel]) + struct.pack("<H", lanes)
    blob += bytes(bank_random.randrange(5, 60) for _ in range(2 * n))
    with open(os.path.join(BANK_OUT, name), "wb") as f:
        f.write(blob + bytes(ops))


def noise(k):
    return [bank_random.randrange(256) for _ in range(k)]


bank_seed("push-columns", 2, 0x02, 17, [0, 0, 0, 0, 0, 0] + noise(40) + [0, 0, 0, 0, 0, 1]
          + noise(40) + [1, 20, 0, 2, 0, 2, 0] + noise(300))
bank_seed("run-masked-bandpass", 4, 0x01, 33, [1, 9, 0, 2, 0, 2, 0x19] + noise(600)
          + [4, 0, 0, 0, 0] + [6, 100, 0, 2, 0, 2, 0] + noise(400))
bank_seed("rows-and-reversed", 1, 0x12, 5, [1, 11, 6, 0, 6, 0, 0] + noise(120)
          + [2, 3, 0, 4, 1, 2, 3, 4] + [1, 11, 1, 2, 1, 2, 0x05] + noise(120))
bank_seed("hostile-strides", 3, 0x00, 9, [1, 3, 8, 2, 0, 2, 0]
          + [1, 3, 9, 0xFF, 0xFF, 0xFF, 0x3F, 2, 0, 2, 0] + [0, 5, 0, 5, 0, 0] + noise(20))
bank_seed("wide-threads", 2, 0x32, 0x4000 | 5001, [6, 30, 0, 2, 0, 2, 0] + noise(200) + [5]
          + [0, 0, 0, 0, 0, 1] + noise(100))
bank_seed("damaged-snapshot", 1, 0x02, 3, [0, 0, 0, 0, 0, 0] + noise(10) + [4, 1, 7, 0, 0x10]
          + [4, 0, 0, 0, 0])
