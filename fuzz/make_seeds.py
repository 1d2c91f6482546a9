#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets: fuzz/corpus/<target>/.

differential_fuzz: one byte of caller FP state, two int32 periods, an int32
count, then float samples (all little-endian).
csv_fuzz: reader chunk byte, record limit byte, arguments one a line, NUL,
then the CSV bytes.
snapshot_fuzz: a flags byte (1: make the CRC, 2: restore_expect too), the
expected filter, period and ss_period (int32), then the snapshot bytes.
Run from the project root: /usr/bin/python3 fuzz/make_seeds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "differential_fuzz")
CSV_OUT = os.path.join(HERE, "corpus", "csv_fuzz")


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
