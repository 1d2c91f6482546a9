"""The gufuncs (veltrane_ufunc, super_smoother_ufunc, high_pass_ufunc,
band_pass_ufunc): in every layout numpy can hand them (broadcast periods,
blocks by rows and by columns, axis= and axes=, out= of any strides, in
place, other dtypes, inside Dask and xarray, from several threads at once)
each series under each period has the bits of the reference table; bad
periods and values are refused, hostile strides and sizes never write
astray."""

import os
import threading

import numpy as np
import pytest

import veltrane
from reference import CASES, SERIES, f32, same_bits

UFUNCS = {
    "Veltrane": veltrane.veltrane_ufunc,
    "SuperSmoother": veltrane.super_smoother_ufunc,
    "HighPass": veltrane.high_pass_ufunc,
    "BandPass": veltrane.band_pass_ufunc,
}

# The table's cases a gufunc takes: periods of at least 1 and 32 bits.
VALID = [c for c in CASES if all(1 <= p <= 2 ** 31 - 1 for p in c[1])]

# Each filter's cases on the 5,550-bar close series and on close64, by
# filter: (periods, series name, expected bits).
BY_SERIES = {}
for name, periods, series, want in VALID:
    BY_SERIES.setdefault((name, series), []).append((periods, want))


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def call(name, x, periods, **kwargs):
    """The gufunc of name on x under periods (a tuple of arrays or ints)."""
    return UFUNCS[name](x, *periods, **kwargs)


def columns(periods_list):
    """The periods of a list of sets as one array per argument."""
    return tuple(np.array(p, dtype=np.int64) for p in zip(*periods_list))


@pytest.mark.parametrize("name,periods,series,want", VALID,
                         ids=[f"{c[0]}{c[1]}-{c[2]}" for c in VALID])
def test_each_case_of_the_table(name, periods, series, want):
    x = f32(SERIES[series])
    y = call(name, x, periods)
    assert y.dtype == np.float32 and y.shape == x.shape
    assert same_bits(y, want)


@pytest.mark.parametrize("key", sorted(BY_SERIES), ids=lambda k: f"{k[0]}-{k[1]}")
def test_sweeps_blocks_and_layouts(key):
    name, series = key
    cases = BY_SERIES[key]
    x = f32(SERIES[series])
    n, k = x.shape[0], len(cases)
    sets = [p for p, _ in cases]
    wants = np.stack([w for _, w in cases])

    # One series under every period set (periods broadcast against it).
    assert same_bits(call(name, x, columns(sets)), wants)
    # The same as a column of periods against a block of one series.
    swept = call(name, x[None, :], tuple(c[:, None] for c in columns(sets)))
    assert swept.shape == (k, 1, n) and same_bits(swept[:, 0], wants)

    # A block: every series under its own set, by rows, and by columns
    # through axis= and axes=.
    block = np.ascontiguousarray(np.broadcast_to(x, (k, n)))
    assert same_bits(call(name, block, columns(sets)), wants)
    by_columns = np.asfortranarray(block.T)
    assert same_bits(call(name, by_columns, columns(sets), axis=0).T, wants)
    assert same_bits(call(name, by_columns, columns(sets),
                          axes=[(0,)] + [()] * len(sets[0]) + [(0,)]).T, wants)

    # Many series under one set: the engine's block call, rows and columns.
    for periods, want in cases:
        many = np.ascontiguousarray(np.broadcast_to(x, (7, n)))
        assert same_bits(call(name, many, periods), np.broadcast_to(want, (7, n)))
        assert same_bits(call(name, np.asfortranarray(many.T), periods, axis=0).T,
                         np.broadcast_to(want, (7, n)))

    # out= of odd strides (every other sample of every third row, reversed),
    # and negative input strides.
    big = np.full((3 * k, 2 * n), np.float32(7))
    out = big[::3, ::-2]
    reversed_input = x[::-1].copy()[::-1]
    got = call(name, reversed_input, columns(sets), out=out)
    assert got is out and same_bits(out, wants)
    assert (big[1::3] == 7).all() and (big[2::3] == 7).all()  # rows between untouched
    assert (big[::3, ::2] == 7).all()                         # samples between too


@pytest.mark.parametrize("name", UFUNCS)
def test_in_place_and_other_dtypes(name):
    periods, want = BY_SERIES[(name, "close")][0]
    x = f32(SERIES["close"]).copy()
    # float64 and int64 values are rounded once to float32, as by the
    # functions: the float32 series is exact in either.
    assert same_bits(call(name, x.astype(np.float64), periods), want)
    ints = np.arange(-40, 40, dtype=np.int64) * (2 ** 40 + 1)
    assert same_bits(call(name, ints, periods), bits(call(name, ints.astype(np.float32), periods)))
    y = call(name, x, periods, out=x)
    assert y is x and same_bits(x, want)


@pytest.mark.parametrize("name", UFUNCS)
def test_overlapping_out_gives_the_separate_result(name):
    # numpy copies what overlaps; the result is the separate-array one.
    periods, want = BY_SERIES[(name, "close")][0]
    buf = np.zeros(SERIES["close"].shape[0] + 1, np.float32)
    buf[1:] = f32(SERIES["close"])
    call(name, buf[1:], periods, out=buf[:-1])
    assert same_bits(buf[:-1], want)


def test_bad_periods_and_values_are_refused():
    x = f32(SERIES["close64"])
    for bad in (0, -1, 2 ** 31, np.array([20, 0])):
        with pytest.raises(ValueError, match="period"):
            veltrane.veltrane_ufunc(x, bad)
    with pytest.raises(ValueError, match="ss_period = 0"):
        veltrane.band_pass_ufunc(x, 48, 0)
    with pytest.raises(ValueError, match="hp_period = -3"):
        veltrane.band_pass_ufunc(x, -3, 10)
    with pytest.raises(TypeError):
        veltrane.veltrane_ufunc(x, 20.5)  # numpy refuses the cast to int64
    huge = x.astype(np.float64)
    huge[5] = 1e39
    with pytest.raises(ValueError, match=r"value 1e\+39 is beyond the float32 range"):
        veltrane.veltrane_ufunc(huge, 20)


def test_hostile_shapes_and_strides():
    x = f32(SERIES["close64"])
    want = BY_SERIES[("Veltrane", "close64")][0]
    p = want[0][0]
    # No series, no period, a series of Python objects: numpy finds no loop.
    for args in ((None, p), (x, None), (x.astype(object), p)):
        with pytest.raises(TypeError):
            veltrane.veltrane_ufunc(*args)
    # Empty series and empty blocks.
    assert veltrane.veltrane_ufunc(np.zeros(0, np.float32), p).shape == (0,)
    assert veltrane.veltrane_ufunc(np.zeros((0, 5), np.float32), p).shape == (0, 5)
    assert veltrane.veltrane_ufunc(np.zeros((5, 0), np.float32), p).shape == (5, 0)
    # A series at an address of no whole sample, and an out= there too.
    raw = np.zeros(4 * x.shape[0] + 1, np.uint8)
    odd = raw[1:].view(np.float32)
    odd[:] = x
    raw_out = np.zeros(4 * x.shape[0] + 3, np.uint8)
    odd_out = raw_out[3:].view(np.float32)
    veltrane.veltrane_ufunc(odd, p, out=odd_out)
    assert same_bits(odd_out, want[1])
    # An input of huge strides over little memory (one sample seen
    # everywhere): a constant series, filtered like any other.
    const = np.lib.stride_tricks.as_strided(x[:1], shape=(3, x.shape[0]), strides=(0, 0))
    y = veltrane.veltrane_ufunc(const, p)
    assert same_bits(y[1], bits(y[0])) and same_bits(y[2], bits(y[0]))
    # Rows in reverse (a negative outer stride), and a huge outer stride
    # over a single row (never stepped).
    rows = np.stack([x, x[::-1].copy()])
    got = veltrane.veltrane_ufunc(rows[::-1], p)
    assert same_bits(got[1], want[1])
    lone = np.lib.stride_tricks.as_strided(x, shape=(1, x.shape[0]), strides=(2 ** 40, 4))
    assert same_bits(veltrane.veltrane_ufunc(lone, p)[0], want[1])
    # A writeable out= that puts every series on one row: written in turn,
    # never beyond the row.
    row = np.zeros(x.shape[0] + 8, np.float32)
    onto = np.lib.stride_tricks.as_strided(row, shape=(3, x.shape[0]), strides=(0, 4))
    veltrane.veltrane_ufunc(np.stack([x, x, x]), p, out=onto)
    assert same_bits(row[:x.shape[0]], want[1]) and not row[x.shape[0]:].any()


def test_threads_at_once():
    x = f32(SERIES["close"])
    cases = BY_SERIES[("SuperSmoother", "close")]
    sets = columns([c[0] for c in cases])
    wants = np.stack([c[1] for c in cases])
    block = np.ascontiguousarray(np.broadcast_to(x, (6, x.shape[0])))
    failures = []

    def work():
        for _ in range(20):
            if not same_bits(veltrane.super_smoother_ufunc(x, *sets), wants):
                failures.append("sweep")
            got = veltrane.super_smoother_ufunc(block, cases[0][0][0])
            if not same_bits(got, np.broadcast_to(cases[0][1], block.shape)):
                failures.append("block")

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_inside_dask_and_xarray():
    da = pytest.importorskip("dask.array")
    xr = pytest.importorskip("xarray")
    name, series = "BandPass", "close64"
    cases = BY_SERIES[(name, series)]
    x = f32(SERIES[series])
    hp, ss = columns([c[0] for c in cases])
    wants = np.stack([c[1] for c in cases])

    block = da.from_array(np.ascontiguousarray(np.broadcast_to(x, (len(cases), x.shape[0]))),
                          chunks=(2, -1))
    got = da.apply_gufunc(veltrane.band_pass_ufunc, "(n),(),()->(n)", block,
                          da.from_array(hp, chunks=2), da.from_array(ss, chunks=2),
                          output_dtypes=np.float32).compute()
    assert same_bits(got, wants)

    closes = xr.DataArray(np.broadcast_to(x, (len(cases), x.shape[0])).copy(),
                          dims=("symbol", "time")).chunk({"symbol": 2})
    result = xr.apply_ufunc(veltrane.band_pass_ufunc, closes,
                            xr.DataArray(hp, dims="symbol"), xr.DataArray(ss, dims="symbol"),
                            input_core_dims=[["time"], [], []], output_core_dims=[["time"]],
                            dask="parallelized", output_dtypes=[np.float32])
    assert result.dims == ("symbol", "time")
    assert same_bits(result.compute().values, wants)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_in_a_forked_child():
    # The child makes contexts of its own (the parent's workers are not in
    # it) and gives the same bits; many threads at once before the fork.
    x = f32(SERIES["close"])
    cases = BY_SERIES[("HighPass", "close")]
    block = np.ascontiguousarray(np.broadcast_to(x, (3, x.shape[0])))
    want = np.broadcast_to(cases[0][1], block.shape)
    threads = [threading.Thread(target=veltrane.high_pass_ufunc, args=(block, cases[0][0][0]))
               for _ in range(8)]
    for t in threads:
        t.start()
    pid = os.fork()
    if pid == 0:
        ok = same_bits(veltrane.high_pass_ufunc(block, cases[0][0][0]), want)
        os._exit(0 if ok else 1)
    for t in threads:
        t.join()
    assert os.waitpid(pid, 0)[1] == 0
    assert same_bits(veltrane.high_pass_ufunc(block, cases[0][0][0]), want)
