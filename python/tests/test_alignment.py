"""Samples at an address of no whole float32 (np.frombuffer at an odd
offset): such input reaches the library as a copy, on every path, with the
bits of tests/data/reference.txt; such an out= is refused, nothing written.
Run with the libraries built with UndefinedBehaviorSanitizer, a misaligned
float* reaching them stops the run."""

import numpy as np
import pandas as pd
import pytest

import veltrane
from reference import CASES, SERIES, expected, f32, same_bits

FUNCTIONS = {
    "Veltrane": (veltrane.veltrane, "veltrane"),
    "SuperSmoother": (veltrane.super_smoother, "super_smoother"),
    "HighPass": (veltrane.high_pass, "high_pass"),
    "BandPass": (veltrane.band_pass, "band_pass"),
}


def odd(a, order="C"):
    """A writable copy of a (its bits) one byte past a whole sample."""
    a = np.asarray(a, np.float32)
    m = np.frombuffer(bytearray(a.nbytes + 1), np.float32, a.size, 1)
    m = m.reshape(a.shape, order=order)
    m[...] = a
    assert m.ctypes.data % 4 == 1 and not m.flags.aligned
    return m


def in_pieces(name, periods, x):
    """A stream fed x in two blocks, each at an odd address."""
    s = veltrane.Stream(FUNCTIONS[name][1], *periods, any_period=True)
    k = x.shape[0] // 3
    return np.concatenate([s.run(x[:k]), s.run(x[k:])])


def sweep_of_one(name, periods, x):
    """The period-list path, one set: a column of the batch library."""
    f = FUNCTIONS[name][0]
    sets = [tuple(periods)] if name == "BandPass" else [periods[0]]
    y = f(x, sets, any_period=True)
    assert y.shape == (x.shape[0], 1)
    return y[:, 0]


# Each 1-D path the package has, given the series at an odd address.
PATHS = {
    "one period": lambda name, p, x: FUNCTIONS[name][0](x, *p, any_period=True),
    "period list": sweep_of_one,
    "aligned out=": lambda name, p, x: FUNCTIONS[name][0](
        x, *p, any_period=True, out=np.full(x.shape, np.nan, np.float32)),
    "masked array": lambda name, p, x: FUNCTIONS[name][0](np.ma.masked_array(x), *p,
                                                           any_period=True),
    "Stream.run": in_pieces,
}


@pytest.mark.parametrize("path", list(PATHS))
def test_series_at_an_odd_address_give_the_reference_bits(path):
    # Every case of the table: NaN, infinities, subnormals, signalling NaN
    # payloads, all periods; each series' bits survive the copy.
    for name, periods, series, want in CASES:
        x = odd(f32(SERIES[series]))
        before = x.view(np.uint32).copy()
        got = PATHS[path](name, periods, x)
        assert same_bits(got, want), (path, name, periods, series)
        assert np.array_equal(x.view(np.uint32), before)  # the input untouched


def test_pandas_series_at_an_odd_address():
    close = odd(f32(SERIES["close"]))
    index = pd.RangeIndex(close.shape[0])
    got = veltrane.band_pass(pd.Series(close, index=index, copy=False), 48, 10)
    assert same_bits(got.to_numpy(), expected("BandPass", [48, 10], "close"))
    got = veltrane.veltrane(pd.Series(close, copy=False), [10, 20, 48])
    for k, p in enumerate((10, 20, 48)):
        assert same_bits(got.iloc[:, k].to_numpy(), expected("Veltrane", [p], "close"))
    # A nullable Float32 array over it hands out its own (odd) memory.
    nullable = pd.Series(pd.arrays.FloatingArray(close, np.zeros(close.shape, bool)))
    want = expected("SuperSmoother", [20], "close")
    assert same_bits(veltrane.super_smoother(nullable, 20).to_numpy(), want)
    frame = pd.DataFrame({"nullable": nullable, "plain": pd.Series(close, copy=False)})
    got = veltrane.super_smoother(frame, 20)
    assert same_bits(got["nullable"].to_numpy(), want)
    assert same_bits(got["plain"].to_numpy(), want)


# Blocks: the 64-sample series as columns, each filter under the sets the
# table has for all of them.
COLUMNS = ("alternate", "line", "step")
BLOCK = np.stack([f32(SERIES[s]) for s in COLUMNS], axis=1)
_CASES = {(n, tuple(p), s) for n, p, s, _ in CASES}
BLOCK_SETS = {name: sorted({tuple(p) for n, p, _, _ in CASES if n == name and
                            all((n, tuple(p), c) in _CASES for c in COLUMNS)})
              for name in FUNCTIONS}


def block_want(name, sets):
    """(P, n, S) from the table."""
    return np.stack([np.stack([expected(name, list(ps), c) for c in COLUMNS], axis=1)
                     for ps in sets])


def blocks():
    """The block at an odd address: C and F order, a strided view, a
    DataFrame over it."""
    c, f = odd(BLOCK, "C"), odd(BLOCK, "F")
    wide = odd(np.repeat(BLOCK, 2, axis=1), "C")
    return {"C": c, "F": f, "every other column": wide[:, ::2],
            "DataFrame": pd.DataFrame(f, copy=False)}


@pytest.mark.parametrize("layout", list(blocks()))
@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_blocks_at_an_odd_address_give_the_reference_bits(layout, name):
    x = blocks()[layout]
    sets = BLOCK_SETS[name]
    assert sets
    want = block_want(name, sets)
    f = FUNCTIONS[name][0]
    one = f(x, *sets[0], any_period=True)
    assert same_bits(np.asarray(one), want[0])
    arg = sets if name == "BandPass" else [p for (p,) in sets]
    every = np.asarray(f(x, arg, any_period=True))
    if layout == "DataFrame":  # (n, P*S): set by set
        every = every.reshape(x.shape[0], len(sets), -1).transpose(1, 0, 2)
    assert same_bits(every, want)


def _out_paths():
    """(out at an odd address, the call given it) of each path."""
    x = f32(SERIES["line"])
    seven = np.full(64, 7.0, np.float32)
    return {
        "one period": (odd(seven), lambda out: veltrane.veltrane(x, 20, out=out)),
        "input and out at odd addresses":
            (odd(seven), lambda out: veltrane.veltrane(odd(x), 20, out=out)),
        "in place at an odd address": (odd(seven), lambda out: veltrane.veltrane(out, 20, out=out)),
        "Stream.run": (odd(seven), lambda out: veltrane.Stream("veltrane", 20).run(x, out=out)),
        "Stream.run in place": (odd(seven),
                                lambda out: veltrane.Stream("veltrane", 20).run(out, out=out)),
        "period list": (odd(seven[:, None].repeat(2, 1)),
                        lambda out: veltrane.veltrane(x, [20, 3], out=out)),
        "block": (odd(np.full(BLOCK.shape, 7.0), "F"),
                  lambda out: veltrane.veltrane(BLOCK, 20, out=out)),
        "DataFrame": (odd(np.full(BLOCK.shape, 7.0), "F"),
                      lambda out: veltrane.veltrane(pd.DataFrame(BLOCK), 20, out=out)),
    }


@pytest.mark.parametrize("path", list(_out_paths()))
def test_out_at_an_odd_address_is_refused_before_the_library_writes(path):
    out, call = _out_paths()[path]
    with pytest.raises(ValueError, match="out's address and strides must be whole float32 "
                                         "samples"):
        call(out)
    assert (out == 7.0).all()
