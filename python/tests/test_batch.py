"""2-D input and sequences of periods, through VeltraneEngine
($VELTRANE_ENGINE_LIBRARY): every column under every period set must have
the bits that the 1-D function (the export, itself checked against
tests/data/reference.txt) gives on that column, whatever the layout, the
kernel and the number of threads."""

import concurrent.futures
import multiprocessing
import os

import numpy as np
import pytest

import veltrane
from veltrane import _engine
from reference import SERIES, f32

FUNCTIONS = {
    "Veltrane": veltrane.veltrane,
    "SuperSmoother": veltrane.super_smoother,
    "HighPass": veltrane.high_pass,
    "BandPass": veltrane.band_pass,
}

# Period sets per filter: ordinary ones, the smallest, 0 and negatives.
SETS = {
    "Veltrane": [(20,), (1,), (0,), (-3,), (2,), (200,)],
    "SuperSmoother": [(10,), (1,), (0,), (-1,), (3,), (100000,)],
    "HighPass": [(48,), (1,), (0,), (-2147483648,), (2,), (7,)],
    "BandPass": [(48, 10), (1, 1), (0, 5), (10, -2), (3, 3), (20, 20)],
}

LENGTH = 301  # odd, and no multiple of any lane count


def shared_block():
    """The shared series side by side, (LENGTH, 13): the daily closes at
    both ends, the adversarial series (NaN, infinities, subnormals, sums
    beyond FLT_MAX) repeated to the length, and random walks."""
    close = f32(SERIES["close"])
    columns = [close[:LENGTH], close[-LENGTH:]]
    for name in ("alternate", "const", "huge", "line", "nan_late", "special", "step", "tiny"):
        columns.append(np.resize(f32(SERIES[name]), LENGTH))
    rng = np.random.default_rng(10)
    columns += list((50 + np.cumsum(rng.standard_normal((3, LENGTH)), axis=1)).astype(np.float32))
    return np.stack(columns, axis=1)


BLOCK = shared_block()


def layouts():
    """The block in the layouts callers have, each (name, array of the
    block's values): bars by series in C order (a table of closes), F order
    (each series contiguous), a strided view, bars reversed."""
    big = np.zeros((2 * LENGTH, 3 * BLOCK.shape[1]), np.float32)
    big[::2, 1::3] = BLOCK
    return {"C": np.ascontiguousarray(BLOCK), "F": np.asfortranarray(BLOCK),
            "strided view": big[::2, 1::3], "bars reversed": BLOCK[::-1].copy()[::-1]}


def reference(name, block, sets):
    """(P, n, S): each column of block under each set, by the 1-D function."""
    return np.stack([
        np.stack([FUNCTIONS[name](np.ascontiguousarray(block[:, j]), *ps, any_period=True)
                  for j in range(block.shape[1])], axis=1)
        for ps in sets])


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def sweep(name, x, sets, **kw):
    """The filter of x under the sequence of sets."""
    if name == "BandPass":
        return veltrane.band_pass(x, sets, any_period=True, **kw)
    return FUNCTIONS[name](x, [p for (p,) in sets], any_period=True, **kw)


def kernels():
    """The kernels this machine has."""
    have = []
    for k in ("scalar", "sse2", "avx2", "avx512"):
        try:
            _engine.Context(threads=1, kernel=k).close()
            have.append(k)
        except ValueError:
            pass
    return have


KERNELS = kernels()


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("layout", list(layouts()))
@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_blocks_and_sweeps_give_the_export_bits(kernel, layout, name):
    x = layouts()[layout]
    sets = SETS[name]
    want = reference(name, BLOCK, sets)
    with veltrane.Context(threads=1, kernel=kernel) as ctx:
        # One period set: the block's shape.
        one = FUNCTIONS[name](x, *sets[0], any_period=True, context=ctx)
        assert one.shape == x.shape
        assert np.array_equal(bits(one), bits(want[0]))
        # Every set: (P, n, S).
        assert np.array_equal(bits(sweep(name, x, sets, context=ctx)), bits(want))
        # One series under every set: (n, P), a column per set.
        for j in (0, 7):  # the daily closes, and the series with NaN and subnormals
            got = sweep(name, x[:, j], sets, context=ctx)
            assert got.shape == (LENGTH, len(sets))
            assert np.array_equal(bits(got), bits(want[:, :, j].T))


def test_threads_give_the_one_thread_bits():
    # Large enough for the engine to hand work to its workers.
    rng = np.random.default_rng(3)
    x = (100 + np.cumsum(rng.standard_normal((4000, 37)), axis=0)).astype(np.float32)
    contexts = [veltrane.Context(threads=t, kernel=k) for t in (2, 5) for k in KERNELS]
    for name in FUNCTIONS:
        sets = SETS[name]
        want = reference(name, x, sets)
        for ctx in contexts:
            assert np.array_equal(bits(sweep(name, x, sets, context=ctx)), bits(want))
        for threads in (None, 1, 3):  # the package's contexts
            assert np.array_equal(bits(sweep(name, np.asfortranarray(x), sets,
                                             threads=threads)), bits(want))
    for ctx in contexts:
        ctx.close()


def test_python_threads_call_at_once():
    # ctypes drops the GIL during each call: Python threads overlap, on the
    # package's context (calls take turns in it) and on their own.
    x = np.asfortranarray(BLOCK)
    want = reference("Veltrane", BLOCK, SETS["Veltrane"])
    jobs = [dict(threads=None), dict(threads=2), dict(context=veltrane.Context(threads=2))] * 6
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(lambda kw: sweep("Veltrane", x, SETS["Veltrane"], **kw), jobs))
    for got in results:
        assert np.array_equal(bits(got), bits(want))


def test_pandas_in_pandas_out():
    pd = pytest.importorskip("pandas")
    index = pd.date_range("2000-01-03", periods=LENGTH, freq="B")
    # The columns without NaN (in a DataFrame NaN is a missing value).
    block = BLOCK[:, ~np.isnan(BLOCK).any(axis=0)]
    names = [f"S{j}" for j in range(block.shape[1])]
    frame = pd.DataFrame(block.astype(np.float64), index=index, columns=names)

    got = veltrane.veltrane(frame, 20)
    assert isinstance(got, pd.DataFrame)
    assert got.index.equals(index) and list(got.columns) == names
    assert np.array_equal(bits(got.to_numpy()), bits(reference("Veltrane", block, [(20,)])[0]))

    pairs = [(48, 10), (20, 5)]
    got = veltrane.band_pass(frame, pairs)
    assert got.shape == (LENGTH, 2 * len(names))
    assert list(got.columns.get_level_values(0).unique()) == ["BandPass(48,10)",
                                                               "BandPass(20,5)"]
    want = reference("BandPass", block, pairs)
    for k, pair in enumerate(pairs):
        part = got[f"BandPass({pair[0]},{pair[1]})"]
        assert list(part.columns) == names
        assert np.array_equal(bits(part.to_numpy()), bits(want[k]))

    got = veltrane.high_pass(frame["S0"], range(5, 8))
    assert list(got.columns) == ["HighPass(5)", "HighPass(6)", "HighPass(7)"]
    assert got.index.equals(index)
    assert np.array_equal(bits(got.to_numpy()),
                          bits(reference("HighPass", block[:, :1], [(5,), (6,), (7,)])[:, :, 0].T))


def test_columns_are_read_as_series_and_errors_name_the_column():
    pd = pytest.importorskip("pandas")
    # Mixed dtypes, a nullable column with NA, an integer beyond 2**53
    # (rounded once to float32, not through a double).
    frame = pd.DataFrame({
        "a": np.linspace(1, 2, 12),
        "b": pd.array([5, None, 7, 8, 9, 10, None, 12, 13, 14, 15, 16], dtype="Int64"),
        "c": np.full(12, 2 ** 60 + 2 ** 36 + 1, dtype=np.int64),
    })
    got = veltrane.super_smoother(frame, 3, missing="previous")
    for column in frame:
        want = veltrane.super_smoother(frame[column], 3, missing="previous")
        assert np.array_equal(bits(got[column].to_numpy()), bits(want.to_numpy()))

    with pytest.raises(ValueError, match=r"column 'b': missing value at index 1 \(label 1\)"):
        veltrane.super_smoother(frame, 3)
    floats = pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [1.0, np.nan, 3.0]})
    with pytest.raises(ValueError, match=r"column 'y': missing value at index 1"):
        veltrane.veltrane(floats, 3)
    nan = veltrane.veltrane(floats, 3, missing="nan")
    assert np.array_equal(bits(nan["y"].to_numpy()),
                          bits(veltrane.veltrane(np.float32([1, np.nan, 3]), 3)))
    with pytest.raises(ValueError, match=r"column 1: value 1e\+39 at index 2 is beyond"):
        veltrane.veltrane(np.array([[1.0, 1.0], [2.0, 2.0], [3.0, 1e39]]), 3)
    masked = np.ma.masked_array(np.ones((4, 3)), mask=[[0, 0, 0], [0, 0, 1], [0, 0, 0],
                                                       [0, 0, 0]])
    with pytest.raises(ValueError, match=r"column 2: missing value at index 1"):
        veltrane.veltrane(masked, 3)
    objects = np.array([[1, 2.5], [3, "x"]], dtype=object)
    with pytest.raises(TypeError, match=r"column 1: expected real numbers, got str 'x'"):
        veltrane.veltrane(objects, 3)


def test_out_and_in_place():
    for x in (np.ascontiguousarray(BLOCK), np.asfortranarray(BLOCK)):
        want = reference("HighPass", x, [(10,)])[0]
        y = x.copy(order="K")
        assert veltrane.high_pass(y, 10, out=y) is y  # in place: the separate-array bits
        assert np.array_equal(bits(y), bits(want))
    # out in any layout, here every other element of a larger array.
    sets = SETS["Veltrane"]
    room = np.full((len(sets), LENGTH, 2 * BLOCK.shape[1]), np.nan, np.float32)
    out = room[:, :, ::2]
    assert sweep("Veltrane", BLOCK, sets, out=out) is out
    assert np.array_equal(bits(out), bits(reference("Veltrane", BLOCK, sets)))
    assert np.isnan(room[:, :, 1::2]).all()  # nothing written between


@pytest.mark.parametrize("call,error,message", [
    (lambda: veltrane.veltrane(np.ones((2, 2, 2)), 3), ValueError, "1-D series or a 2-D block"),
    (lambda: veltrane.veltrane(BLOCK, [20, 0]), ValueError, r"period\[1\] = 0: a period is at least 1"),
    (lambda: veltrane.veltrane(BLOCK, [20, 2.5]), TypeError, r"period\[1\] must be an integer"),
    (lambda: veltrane.veltrane(BLOCK, [True]), TypeError, "not a bool"),
    (lambda: veltrane.veltrane(BLOCK, "20"), TypeError, "must be an integer"),
    (lambda: veltrane.band_pass(BLOCK, [(48, 10), (40,)]), TypeError, r"pair 1 must be two periods"),
    (lambda: veltrane.band_pass(BLOCK, [(48, 0)]), ValueError, "ss_period of pair 0 = 0"),
    (lambda: veltrane.band_pass(BLOCK, [48, 40], 10), TypeError, "one sequence of"),
    (lambda: veltrane.band_pass(BLOCK, 48), TypeError, "or one sequence of"),
    (lambda: veltrane.veltrane(BLOCK, 20, threads=0), ValueError, "threads = 0"),
    (lambda: veltrane.veltrane(BLOCK, 20, threads=2.0), TypeError, "threads must be an integer"),
    (lambda: veltrane.veltrane(BLOCK, 20, threads=2, context=veltrane.Context(1)), ValueError,
     "not both"),
    (lambda: veltrane.veltrane(BLOCK, 20, context=4), TypeError, "veltrane.Context"),
    (lambda: veltrane.Context(kernel="sse4"), ValueError, "kernel must be one of"),
    (lambda: veltrane.Context(kernel="simd128"), ValueError, "the CPU lacks this kernel"),
    (lambda: veltrane.veltrane(BLOCK, 20, out=np.zeros(BLOCK.shape)), ValueError, "float32"),
    (lambda: veltrane.veltrane(BLOCK, [20, 30], out=np.zeros(BLOCK.shape, np.float32)),
     ValueError, r"the result needs \(2, 301, 13\)"),
    (lambda: veltrane.veltrane(BLOCK, 20, out=np.lib.stride_tricks.as_strided(
        np.zeros(LENGTH, np.float32), BLOCK.shape, (4, 0))), ValueError, "two results on one"),
    (lambda: veltrane.veltrane(BLOCK, 20, out=np.frombuffer(bytearray(4 * BLOCK.size + 1), np.float32,
                                                            BLOCK.size, 1).reshape(BLOCK.shape)),
     ValueError, "whole float32 samples"),
])
def test_bad_arguments_get_clear_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_overlapping_out_is_refused_before_the_library_writes():
    x = np.ascontiguousarray(BLOCK)
    before = x.copy()
    for out, message in ((x[:, ::-1], "overlaps"),     # the input in another layout
                         (x.T.T[::-1], "overlaps")):
        with pytest.raises(ValueError, match=message):
            veltrane.veltrane(x, 20, out=out)
    room = np.empty((2,) + x.shape, np.float32)
    room[0] = x
    with pytest.raises(ValueError, match="overlaps"):  # in place under two sets
        veltrane.veltrane(room[0], [20, 30], out=room)
    assert np.array_equal(bits(x), bits(before))
    with veltrane.Context(threads=1) as ctx:
        pass
    with pytest.raises(ValueError, match="closed"):
        veltrane.veltrane(x, 20, context=ctx)


def _child(queue):
    x = np.asfortranarray(np.tile(BLOCK, (1, 40)))
    queue.put(bits(veltrane.veltrane(x, [20, 30])).tobytes())


def test_a_forked_child_makes_its_own_workers():
    # The parent's context has workers that a child made by fork() lacks;
    # the child's calls must not wait for them.
    x = np.asfortranarray(np.tile(BLOCK, (1, 40)))
    want = bits(veltrane.veltrane(x, [20, 30]))
    fork = multiprocessing.get_context("fork")
    queue = fork.Queue()
    child = fork.Process(target=_child, args=(queue,))
    child.start()
    got = queue.get(timeout=60)
    child.join(60)
    assert child.exitcode == 0
    assert got == want.tobytes()


def test_engine_search_order_and_failure_message(tmp_path):
    places = _engine.candidates(
        environ={_engine.ENGINE_ENV_VAR: "/e/libVeltraneEngine.so",
                 "VELTRANE_LIBRARY": "/lib/x/libVeltrane.so"},
        find_library=lambda name: None)
    assert places[0] == ("$VELTRANE_ENGINE_LIBRARY", "/e/libVeltraneEngine.so")
    assert places[1] == ("next to $VELTRANE_LIBRARY", "/lib/x/libVeltraneEngine.so")
    assert [w for w, _ in places[2:]] == (["next to $VELTRANE_LIBRARY"] +
                                          ["next to the package"] * (len(places) - 4) +
                                          ["system library path"])
    missing = str(tmp_path / "libVeltraneEngine.so")
    with pytest.raises(veltrane.LibraryNotFoundError) as e:
        _engine.load(environ={_engine.ENGINE_ENV_VAR: missing}, find_library=lambda name: None)
    text = str(e.value)
    assert text.startswith("cannot load the VeltraneEngine shared library")
    assert missing + " (no such file)" in text
    assert "system library path: no libVeltraneEngine found" in text
    assert "Set VELTRANE_ENGINE_LIBRARY" in text
    path = os.environ[_engine.ENGINE_ENV_VAR]
    assert _engine.load(environ={_engine.ENGINE_ENV_VAR: path}, find_library=lambda n: None)
