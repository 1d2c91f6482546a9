"""The compiled module's own entry points, given what no caller of the
package gives them (wrong types, shapes, addresses, a null context) and
raced by threads: each refuses with an error and writes nothing, or works;
none writes astray (the sanitizers' run holds it to that)."""

import threading

import numpy as np
import pytest

import veltrane
from veltrane import _native
from reference import SERIES, expected, f32, same_bits

ext = _native.ext
CLOSE = f32(SERIES["close"])
WANT = expected("Veltrane", [20], "close")


def odd_float32(n):
    """A float32 array at an address of no whole sample."""
    return np.zeros(4 * n + 1, np.uint8)[1:].view(np.float32)


def test_the_one_series_call_refuses_what_it_cannot_take():
    veltrane.veltrane(CLOSE[:8], 20)  # the library loaded
    x = CLOSE[:16].copy()
    y = np.full(16, np.float32(5))
    bad = [
        ((1, x.tolist(), 20, 0, y), TypeError),           # not an array
        ((1, x.astype(np.float64), 20, 0, y), TypeError),  # not float32
        ((1, x, 20, 0, y[:8]), ValueError),               # lengths differ
        ((1, x, 20, 0, y[::2]), ValueError),              # not contiguous
        ((1, x, 20, 0, odd_float32(16)), ValueError),     # no whole samples
        ((1, x, 20, 0, np.zeros(16, np.float32)[::-1]), ValueError),
        ((0, x, 20, 0, y), ValueError),                   # no such filter
        ((5, x, 20, 0, y), ValueError),
        ((1, x[1:], 20, 0, x[:-1]), ValueError),          # overlapping
    ]
    readonly = np.zeros(16, np.float32)
    readonly.flags.writeable = False
    bad.append(((1, x, 20, 0, readonly), ValueError))
    for args, kind in bad:
        with pytest.raises(kind):
            ext.filter(*args)
    assert (y == 5).all() and not readonly.any()


def test_the_grid_call_refuses_what_it_cannot_take():
    veltrane.veltrane(np.zeros((8, 2), np.float32), 20)  # the engine loaded
    from veltrane._engine import default_context
    handle = default_context(1).handle
    x = np.zeros((16, 2), np.float32)
    block = np.full((1, 16, 2), np.float32(5))
    periods = np.array([20], np.intc)
    bad = [
        ((0, 1, x, periods, block), ValueError),                         # null context
        ((handle, 1, x, periods, np.zeros((1, 16, 3), np.float32)), ValueError),
        ((handle, 1, x, np.array([20, 30], np.intc), block), ValueError),  # sets != block
        ((handle, 4, x, periods, block), ValueError),                    # BandPass: 2 a set
        ((handle, 1, x, periods.astype(np.int64), block), TypeError),
        ((handle, 1, x, periods, block.astype(np.float64)), TypeError),
        ((handle, 1, x[:, :1], periods, block), ValueError),
        ((handle, 1, odd_float32(32).reshape(16, 2), periods, block), ValueError),
    ]
    for args, kind in bad:
        with pytest.raises(kind):
            ext.grid(*args)
    assert (block == 5).all()
    # What the engine itself refuses comes back as its code: here an
    # unknown filter, and outputs on one element.
    assert ext.grid(handle, 9, x, periods, block) == -2
    onto = np.lib.stride_tricks.as_strided(np.zeros(64, np.float32), (1, 16, 2), (0, 4, 0))
    assert ext.grid(handle, 1, x, periods, onto) == -3


def test_a_stream_raced_by_threads_works_or_refuses():
    # One stream, pushed by four threads while a fifth runs long blocks on
    # it: each call works or raises RuntimeError (in use); none corrupts
    # memory, and the stream goes on afterwards.
    s = veltrane.Stream("veltrane", 20)
    block = np.tile(CLOSE, 20)
    stop = threading.Event()
    errors = []

    def pusher():
        while not stop.is_set():
            try:
                s.push(1.5)
            except RuntimeError as e:
                if "in use" not in str(e):
                    errors.append(e)

    def runner():
        for _ in range(10):
            try:
                s.run(block)
            except RuntimeError as e:
                if "in use" not in str(e):
                    errors.append(e)
        stop.set()

    threads = [threading.Thread(target=pusher) for _ in range(4)]
    threads.append(threading.Thread(target=runner))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    s.reset()
    assert same_bits(s.run(CLOSE), WANT)


def test_a_stream_made_without_init_is_refused_by_the_engine():
    s = veltrane.Stream.__new__(veltrane.Stream)
    with pytest.raises(RuntimeError, match="veltrane_state_run failed"):
        s.push(1.0)
    with pytest.raises(RuntimeError):
        s.snapshot()
    with pytest.raises(TypeError):
        s._copy_state(object())
    with pytest.raises(TypeError):
        s._restore("not bytes", 0, 0, 0)
    # A block's arrays as the stream's own call is given them.
    s = veltrane.Stream("veltrane", 20)
    x, y = CLOSE[:32].copy(), np.full(32, np.float32(5))
    readonly = np.zeros(32, np.float32)
    readonly.flags.writeable = False
    for args, kind in [((x, y[:16]), ValueError), ((x, y[::2]), ValueError),
                       ((x.astype(np.float64), y), TypeError), ((x, odd_float32(32)), ValueError),
                       ((x, readonly), ValueError), ((x[1:], x[:-1]), ValueError)]:
        with pytest.raises(kind):
            s._run(*args)
    assert (y == 5).all() and s.count == 0


def test_the_fast_path_leaves_what_it_does_not_take_to_the_package():
    # Arguments that look common but are not: each gives exactly what the
    # package's own path gives (its errors included).
    x = CLOSE[:64].copy()
    for period in (20, np.int64(20), True, 2 ** 31, 0, "20"):
        try:
            want = veltrane.veltrane(x, period, any_period=False)
        except (TypeError, ValueError) as e:
            with pytest.raises(type(e), match=str(e)[:20]):
                veltrane.veltrane(x.astype(np.float64), period)
        else:
            assert same_bits(veltrane.veltrane(x.astype(np.float64), period),
                             want.view(np.uint32))
    big_endian = x.astype(">f4")
    assert same_bits(veltrane.veltrane(big_endian, 20), veltrane.veltrane(x, 20).view(np.uint32))
    with pytest.raises(ValueError, match="dtype float32"):
        veltrane.veltrane(x, 20, out=np.zeros(64, ">f4"))


@pytest.mark.parametrize("order", "CF")
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_frames_on_the_fast_path_in_either_order(order, dtype):
    pd = pytest.importorskip("pandas")
    x = f32(SERIES["close64"])
    want = expected("SuperSmoother", [3], "close64")
    block = np.asarray(np.stack([x] * 5, axis=1), dtype=dtype, order=order)
    frame = pd.DataFrame(block, index=pd.RangeIndex(100, 164), columns=list("abcde"))
    veltrane.super_smoother(frame, 3)  # the package's context made
    for _ in range(2):
        got = veltrane.super_smoother(frame, 3)
        assert list(got.columns) == list("abcde") and got.index.equals(frame.index)
        for c in got.columns:
            assert same_bits(got[c].to_numpy(), want)
    # What the fast path does not take, the package's path says.
    frame.iloc[7, 2] = np.nan
    with pytest.raises(ValueError, match="column 'c': missing value at index 7"):
        veltrane.super_smoother(frame, 3)
    if dtype == np.float64:
        frame.iloc[7, 2] = 1e39
        with pytest.raises(ValueError, match="column 'c': value 1e\\+39 at index 7"):
            veltrane.super_smoother(frame, 3)
