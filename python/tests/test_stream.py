"""Streams ($VELTRANE_ENGINE_LIBRARY): pushes and blocks in any split give
the one-shot functions' bits; copies, snapshots and pickles go on with the
same bits; bad snapshots are refused; arguments are checked as by the
functions."""

import copy
import pickle
import struct
import zlib
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import veltrane
from veltrane import _library, stream
from reference import CASES, SERIES, f32, same_bits

# The package's function and the stream's filter name of each export.
FILTERS = {
    "Veltrane": (veltrane.veltrane, "veltrane"),
    "SuperSmoother": (veltrane.super_smoother, "super_smoother"),
    "HighPass": (veltrane.high_pass, "high_pass"),
    "BandPass": (veltrane.band_pass, "band_pass"),
}


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def one_shot(name, periods, x):
    """The batch function's output: the reference every route is held to."""
    return FILTERS[name][0](x, *periods, any_period=True)


def new_stream(name, periods):
    return veltrane.Stream(FILTERS[name][1], *periods, any_period=True)


def random_split(rng, n):
    """Block sizes summing to n: empty blocks, blocks of one, and longer
    ones, with extra cuts inside the warm-up."""
    cuts = set(rng.integers(0, n + 1, size=rng.integers(0, 8)).tolist())
    cuts |= set(rng.integers(0, min(n, 6) + 1, size=3).tolist())
    cuts = sorted(cuts) + [n]
    sizes, start = [], 0
    for c in cuts:
        sizes.append(c - start)
        start = c
        if rng.random() < 0.2:
            sizes.append(0)
    return sizes


def feed(s, x, sizes, rng):
    """Feeds x to s block by block, each block by push, by run into a new
    array, or by run in place, at random; returns the outputs joined."""
    parts, start = [], 0
    for size in sizes:
        block = x[start:start + size].copy()
        start += size
        way = rng.integers(3)
        if way == 0:
            parts.append(np.array([s.push(v) for v in block], dtype=np.float32))
        elif way == 1:
            parts.append(s.run(block))
        else:
            assert s.run(block, out=block) is block
            parts.append(block)
    assert start == len(x)
    return np.concatenate(parts) if parts else np.zeros(0, np.float32)


# Adversarial samples as bit patterns: NaNs quiet and signalling, with
# payloads and signs, infinities, the largest floats (their sums overflow),
# subnormals, signed zeros.
SPECIAL = np.array([0x7FC00000, 0x7FA00001, 0xFFC12345, 0xFF800001, 0x7F800000, 0xFF800000,
                    0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x807FFFFF, 0x00800000, 0x80000000,
                    0x00000000, 0x3F800000, 0x42C80000, 0xC2C80000], dtype=np.uint32)


def adversarial(rng, n):
    """Prices with adversarial samples dropped in, often in the warm-up."""
    x = (100 + np.cumsum(rng.standard_normal(n))).astype(np.float32)
    if n == 0:
        return x
    where = np.concatenate([rng.integers(0, min(n, 6), 2), rng.integers(0, n, 4)])
    x.view(np.uint32)[where] = rng.choice(SPECIAL, where.size)
    return x


@pytest.mark.parametrize("name,periods,series,want", CASES,
                         ids=[f"{c[0]}{c[1]}-{c[2]}" for c in CASES])
def test_pushes_and_any_split_give_the_one_shot_bits(name, periods, series, want):
    x = f32(SERIES[series]).copy()
    batch = one_shot(name, periods, x)
    assert same_bits(batch, want)
    s = new_stream(name, periods)
    pushed = np.array([s.push(v) for v in x], dtype=np.float32)
    assert np.array_equal(bits(pushed), bits(batch))
    assert s.count == len(x)
    rng = np.random.default_rng(len(CASES) * sum(map(abs, periods)) + len(x))
    for _ in range(4):
        s.reset()
        got = feed(s, x, random_split(rng, len(x)), rng)
        assert np.array_equal(bits(got), bits(batch))


@pytest.mark.parametrize("name", FILTERS)
@pytest.mark.parametrize("periods", [(20, 10), (3, 2), (1, 1), (0, 5), (-7, 0),
                                     (2 ** 31 - 1, -2 ** 31)])
def test_adversarial_series_in_random_splits(name, periods):
    periods = periods if name == "BandPass" else periods[:1]
    rng = np.random.default_rng(zlib.crc32(repr((name, periods)).encode()))
    for n in (0, 1, 3, 4, 5, 9, 200):
        x = adversarial(rng, n)
        batch = one_shot(name, periods, x)
        s = new_stream(name, periods)
        for _ in range(3):
            s.reset()
            got = feed(s, x, random_split(rng, n), rng)
            assert np.array_equal(bits(got), bits(batch)), (n, x.view(np.uint32))


@pytest.mark.parametrize("name", FILTERS)
def test_copies_snapshots_and_pickles_go_on_with_the_same_bits(name):
    periods = (48, 10) if name == "BandPass" else (20,)
    x = adversarial(np.random.default_rng(7), 300)
    x[100:110] = np.float32(np.nan)  # NaN carried into the memory
    x[150:] = f32(SERIES["close"])[:150]
    batch = bits(one_shot(name, periods, x))
    for at in list(range(9)) + [104, 160, 299, 300]:
        s = new_stream(name, periods)
        head = s.run(x[:at])
        routes = {"copy": s.copy(), "copy.copy": copy.copy(s), "deepcopy": copy.deepcopy(s),
                  "snapshot": veltrane.Stream.from_snapshot(s.snapshot()),
                  "pickle": pickle.loads(pickle.dumps(s, protocol=pickle.HIGHEST_PROTOCOL)),
                  "pickle 0": pickle.loads(pickle.dumps(s, protocol=0))}
        for how, other in routes.items():
            assert (other.filter, other.periods, other.count) == (s.filter, s.periods, at)
            assert other.snapshot() == s.snapshot(), how
            tail = np.array([other.push(v) for v in x[at:]], dtype=np.float32)
            assert np.array_equal(np.concatenate([bits(head), bits(tail)]), batch), (how, at)
        # Each went on by itself: the original is still where it was.
        assert s.count == at
        assert np.array_equal(bits(s.run(x[at:])), batch[at:])


def test_a_copy_is_independent():
    s = veltrane.Stream("band_pass", 48, 10)
    s.run(f32(SERIES["close"])[:50])
    before = s.snapshot()
    c = s.copy()
    c.run(np.full(20, 1e30, np.float32))
    c.reset()
    assert s.snapshot() == before and s.count == 50 and c.count == 0


def crc32c(data):
    """CRC-32C by its definition, a bit at a time: reflected polynomial
    0x82F63B78, register from 0xFFFFFFFF, result inverted."""
    r = 0xFFFFFFFF
    for byte in data:
        r ^= byte
        for _ in range(8):
            r = (r >> 1) ^ (0x82F63B78 if r & 1 else 0)
    return r ^ 0xFFFFFFFF


def test_snapshot_layout():
    assert crc32c(b"123456789") == 0xE3069283  # the check value of CRC-32C
    s = veltrane.Stream("band_pass", 48, -3, any_period=True)
    for v in (1.0, 2.0, 4.0, 8.0, 16.0):
        s.push(v)
    snap = s.snapshot()
    assert len(snap) == veltrane.stream.SNAPSHOT_SIZE == 52
    assert snap[:4] == b"VLTS"
    assert struct.unpack_from("<HHiiQ", snap, 4) == (2, 4, 48, -3, 5)
    assert struct.unpack_from("<2f", snap, 24) == (16.0, 8.0)  # input[n-1], input[n-2]
    assert struct.unpack_from("<I", snap, 48) == (crc32c(snap[:48]),)


def corrupt(snap, offset, fmt, value, seal=True):
    """snap with a field overwritten, and its CRC made again (seal) so
    that the checks behind the CRC are reached."""
    b = bytearray(snap)
    struct.pack_into(fmt, b, offset, value)
    if seal and len(b) == 52:
        struct.pack_into("<I", b, 48, crc32c(b[:48]))
    return bytes(b)


def layout_1(snap):
    """The 48-byte layout of earlier versions with the fields of snap."""
    return corrupt(snap[:48], 4, "<H", 1)


def test_bad_snapshots_and_pickles_are_refused():
    s = veltrane.Stream("veltrane", 20)
    s.run(np.arange(10, dtype=np.float32))
    good = s.snapshot()
    bad = {
        "short": good[:-1],
        "long": good + b"\0",
        "empty": b"",
        "magic": b"XLTS" + good[4:],
        "version": corrupt(good, 4, "<H", 3),
        "version 1 in 52 bytes": corrupt(good, 4, "<H", 1),
        "version 2 in 48 bytes": good[:48],
        "a period, the CRC not": corrupt(good, 8, "<i", 21, seal=False),
        "the CRC": corrupt(good, 48, "<I", crc32c(good[:48]) ^ 1, seal=False),
        "filter 0": corrupt(good, 6, "<H", 0),
        "filter 5": corrupt(good, 6, "<H", 5),
        "second period for a single filter": corrupt(good, 12, "<i", 10),
        "warm-up not the seeds": corrupt(corrupt(good, 16, "<Q", 2), 40, "<f", 5.0),
        "layout 1, filter 5": layout_1(corrupt(good, 6, "<H", 5)),
    }
    for why, data in bad.items():
        with pytest.raises(ValueError, match="bad snapshot"):
            veltrane.Stream.from_snapshot(data)
        with pytest.raises(ValueError, match="bad snapshot"):
            stream._restore(data)  # what unpickling calls
    with pytest.raises(ValueError, match="CRC does not match"):
        veltrane.Stream.from_snapshot(bad["a period, the CRC not"])
    tampered = pickle.dumps(s).replace(good, bad["version"])
    assert tampered != pickle.dumps(s)
    with pytest.raises(ValueError, match="bad snapshot"):
        pickle.loads(tampered)
    with pytest.raises(TypeError, match="bytes"):
        veltrane.Stream.from_snapshot("VLTS")
    # bytearray and memoryview are bytes too.
    assert veltrane.Stream.from_snapshot(memoryview(bytearray(good))).snapshot() == good


def test_damaged_snapshots_are_refused():
    """Every byte XORed with 01, 02, 10, 80 and FF, on a snapshot of each
    filter past the warm-up and in it: none restores, none is taken as
    another filter or period (the 48-byte layout had no CRC and took many
    of them)."""
    x = f32(SERIES["close64"])
    tried = 0
    for filter, periods in (("veltrane", (20,)), ("super_smoother", (10,)),
                            ("high_pass", (48,)), ("band_pass", (48, 10))):
        for fed in (2, 20):
            s = veltrane.Stream(filter, *periods)
            s.run(x[:fed])
            good = s.snapshot()
            for at in range(len(good)):
                for mask in (0x01, 0x02, 0x10, 0x80, 0xFF):
                    b = bytearray(good)
                    b[at] ^= mask
                    with pytest.raises(ValueError, match="bad snapshot"):
                        veltrane.Stream.from_snapshot(bytes(b))
                    tried += 1
    assert tried == 8 * 52 * 5


# A snapshot of layout 1 as an earlier version wrote it: BandPass(48,10)
# after 20 samples of close64.
OLD_BAND_PASS = bytes.fromhex(
    "564c545301000400300000000a000000140000000000000048e15a4048e15a40"
    "e7230a3d88576c3d1393d23cd481033c")


def test_layout_1_snapshots_still_restore():
    x = f32(SERIES["close64"])
    batch = bits(veltrane.band_pass(x, 48, 10))
    for s in (veltrane.Stream.from_snapshot(OLD_BAND_PASS),
              veltrane.Stream.from_snapshot(OLD_BAND_PASS, expect=("band_pass", 48, 10)),
              pickle.loads(pickle.dumps(veltrane.Stream.from_snapshot(OLD_BAND_PASS)))):
        assert (s.filter, s.periods, s.count) == ("band_pass", (48, 10), 20)
        assert s.snapshot() == corrupt(OLD_BAND_PASS + bytes(4), 4, "<H", 2)
        assert np.array_equal(bits(s.run(x[20:])), batch[20:])


def test_from_snapshot_expect():
    x = f32(SERIES["close64"])
    band = veltrane.Stream("band_pass", 48, 10)
    band.run(x[:30])
    snap = band.snapshot()
    s = veltrane.Stream.from_snapshot(snap, expect=("band_pass", 48, 10))
    assert s.snapshot() == snap
    assert veltrane.Stream.from_snapshot(snap, expect=["band_pass", np.int64(48), 10]).count == 30
    for expect in (("band_pass", 49, 10), ("band_pass", 48, 11), ("band_pass", 10, 48),
                   ("high_pass", 48)):
        with pytest.raises(ValueError, match=r"the snapshot holds BandPass\(48,10\), not the "
                                             r"expected .*expect="):
            veltrane.Stream.from_snapshot(snap, expect=expect)
    with pytest.raises(ValueError, match=r"not the expected BandPass\(48,11\)"):
        veltrane.Stream.from_snapshot(snap, expect=("band_pass", 48, 11))
    with pytest.raises(ValueError, match="bad snapshot"):  # the CRC first
        veltrane.Stream.from_snapshot(corrupt(snap, 8, "<i", 49, seal=False),
                                      expect=("band_pass", 49, 10))
    odd = veltrane.Stream("veltrane", -20, any_period=True)
    assert veltrane.Stream.from_snapshot(odd.snapshot(), expect=("veltrane", -20)).periods == (-20,)
    for expect in (("veltrane", 20), ("super_smoother", -20)):
        with pytest.raises(ValueError, match=r"holds Veltrane\(-20\)"):
            veltrane.Stream.from_snapshot(odd.snapshot(), expect=expect)
    # expect= is checked as Stream() checks its arguments.
    for expect, error, text in (("band_pass", TypeError, "expect is a tuple"),
                                (48, TypeError, "expect is a tuple"),
                                ((), TypeError, "expect is a tuple"),
                                (("bandpass", 48, 10), ValueError, "filter must be one of"),
                                (("band_pass", 48), TypeError, "takes 2 periods"),
                                (("veltrane", 20, 0), TypeError, "takes 1 period"),
                                (("band_pass", 48, 10.0), TypeError, "must be an integer"),
                                (("band_pass", 48, True), TypeError, "not a bool"),
                                (("veltrane", 2 ** 31), ValueError, "32-bit range")):
        with pytest.raises(error, match=text):
            veltrane.Stream.from_snapshot(snap, expect=expect)


def test_what_a_stream_is():
    s = veltrane.Stream("band_pass", 48, 10)
    assert (s.filter, s.periods, s.count, s.name) == ("band_pass", (48, 10), 0, "BandPass(48,10)")
    assert repr(s) == "Stream('band_pass', 48, 10, count=0)"
    h = veltrane.Stream("high_pass", 0, any_period=True)
    assert (h.filter, h.periods, h.name) == ("high_pass", (0,), "HighPass(0)")
    y = s.push(1.5)
    assert type(y) is np.float32 and bits(y) == 0  # BandPass seeds are +0.0
    assert s.count == 1
    s.reset()
    assert s.count == 0 and s.snapshot() == veltrane.Stream("band_pass", 48, 10).snapshot()


def test_run_takes_what_the_functions_take():
    pd = pytest.importorskip("pandas")
    closes = f32(SERIES["close"])[:40].astype(np.float64)
    index = pd.date_range("2024-01-01", periods=40, freq="B")
    s = veltrane.Stream("veltrane", 20)
    got = s.run(pd.Series(closes[:25], index=index[:25]))
    assert isinstance(got, pd.Series) and got.index.equals(index[:25])
    assert got.name == "Veltrane(20)" and got.dtype == np.float32
    rest = s.run(list(closes[25:]))
    assert np.array_equal(bits(np.concatenate([got.to_numpy(), rest])),
                          bits(veltrane.veltrane(closes, 20)))
    assert s.run([]).shape == (0,)
    # Missing values as the functions: an error naming the place, or NaN.
    with pytest.raises(ValueError, match="missing value at index 1"):
        s.run([1.0, None])
    assert s.count == 40  # refused before anything was fed
    assert np.isnan(s.run([1.0, None], missing="nan")[1])
    with pytest.raises(ValueError, match="missing='previous' is not offered"):
        s.run([1.0, None], missing="previous")
    with pytest.raises(ValueError, match="beyond the float32 range"):
        s.run([1e39])
    with pytest.raises(ValueError, match="out has shape"):
        s.run(np.ones(3, np.float32), out=np.zeros(2, np.float32))


@pytest.mark.parametrize("value,want", [
    (0.1, np.float32(0.1)),                       # a double rounded once to float32
    (1 + 2 ** -24, np.float32(1)),                # a tie, to even
    (1 + 2 ** -24 + 2 ** -52, np.float32(1 + 2 ** -23)),
    (2 ** 53 + 1, np.float32(2 ** 53)),
    (2 ** 24 + 1, np.float32(2 ** 24)),           # an int, a tie, to even
    (2 ** 100 + 2 ** 76 + 1, np.float32(2 ** 100 + 2 ** 77)),  # once: through a double, a tie
    (Decimal("0.1"), np.float32(0.1)),
    (Fraction(1, 3), np.float32(1 / 3)),
    (np.float64(-0.0), np.float32(-0.0)),
    (np.float16(1.5), np.float32(1.5)),
    (np.int64(-7), np.float32(-7)),
    (1e-50, np.float32(0.0)),
    (-1e-50, np.float32(-0.0)),
    (float("inf"), np.float32(np.inf)),
    (3.4028235677973362e+38, np.float32(3.4028234663852886e+38)),  # just below the limit
])
def test_pushed_values_are_rounded_once_as_by_the_functions(value, want):
    s = veltrane.Stream("veltrane", 20)
    assert bits(s.push(value)) == bits(want)  # a seed: the sample itself
    got = veltrane.veltrane(np.array([value], dtype=object), 20)[0]
    assert bits(got) == bits(want)


def test_nan_passes_with_its_bits():
    s = veltrane.Stream("super_smoother", 10)
    for pattern in (0x7FC00000, 0x7FA00001, 0xFFC12345):
        sample = np.array([pattern], np.uint32).view(np.float32)[0]
        assert bits(s.push(sample)) == pattern  # seeds keep every bit, signalling NaNs too
    assert np.isnan(s.push(float("nan")))
    assert np.isnan(s.push(np.float64("nan")))
    assert s.count == 5


@pytest.mark.parametrize("call,error,message", [
    (lambda: veltrane.Stream("veltrane", 0), ValueError, "period = 0: a period is at least 1"),
    (lambda: veltrane.Stream("high_pass", -3), ValueError, "any_period=True"),
    (lambda: veltrane.Stream("band_pass", 0, 10), ValueError, "hp_period = 0"),
    (lambda: veltrane.Stream("band_pass", 48, -1), ValueError, "ss_period = -1"),
    (lambda: veltrane.Stream("veltrane", 2 ** 31, any_period=True), ValueError,
     "outside the 32-bit range"),
    (lambda: veltrane.Stream("veltrane", 3.5), TypeError, "must be an integer"),
    (lambda: veltrane.Stream("veltrane", True), TypeError, "not a bool"),
    (lambda: veltrane.Stream("veltrane"), TypeError, r"takes 1 period \(period\), got 0"),
    (lambda: veltrane.Stream("veltrane", 20, 10), TypeError, "takes 1 period"),
    (lambda: veltrane.Stream("band_pass", 48), TypeError,
     r"takes 2 periods \(hp_period, ss_period\)"),
    (lambda: veltrane.Stream("Veltrane", 20), ValueError,
     "filter must be one of 'veltrane', 'super_smoother', 'high_pass', 'band_pass'"),
    (lambda: veltrane.Stream(veltrane.veltrane, 20), ValueError, "filter must be one of"),
    (lambda: veltrane.Stream("veltrane", 20).push(3.4028235677973366e+38), ValueError,
     "beyond the float32 range"),
    (lambda: veltrane.Stream("veltrane", 20).push(-10 ** 39), ValueError,
     "beyond the float32 range"),
    (lambda: veltrane.Stream("veltrane", 20).push(Decimal("1e39")), ValueError,
     "beyond the float32 range"),
    (lambda: veltrane.Stream("veltrane", 20).push("1.5"), TypeError, "real number, not str"),
    (lambda: veltrane.Stream("veltrane", 20).push(None), TypeError, "real number, not NoneType"),
    (lambda: veltrane.Stream("veltrane", 20).push(True), TypeError, "real number, not bool"),
    (lambda: veltrane.Stream("veltrane", 20).push(np.ones(1)), TypeError, "real number"),
    (lambda: veltrane.Stream("veltrane", 20).push(1j), TypeError, "real number"),
])
def test_bad_arguments_get_clear_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_refused_push_feeds_nothing():
    s = veltrane.Stream("veltrane", 20)
    s.push(1.0)
    before = s.snapshot()
    for bad in (1e39, "x", None):
        with pytest.raises((TypeError, ValueError)):
            s.push(bad)
    assert s.snapshot() == before
