"""Tests of the Python package over the shared library ($VELTRANE_LIBRARY):
reference bits, threads, arguments, pandas, the library search."""

import concurrent.futures
import os

import numpy as np
import pytest

import veltrane
from veltrane import _library
from reference import CASES, SERIES, f32, same_bits

FUNCTIONS = {
    "Veltrane": veltrane.veltrane,
    "SuperSmoother": veltrane.super_smoother,
    "HighPass": veltrane.high_pass,
    "BandPass": veltrane.band_pass,
}


@pytest.mark.parametrize("name,periods,series,want", CASES,
                         ids=[f"{c[0]}{c[1]}-{c[2]}" for c in CASES])
def test_reference_bits(name, periods, series, want):
    x = f32(SERIES[series]).copy()
    # Periods below 1 are refused unless asked for.
    any_period = min(periods) < 1
    assert same_bits(FUNCTIONS[name](x, *periods, any_period=any_period), want)
    # In place gives exactly the separate-array result.
    y = FUNCTIONS[name](x, *periods, out=x, any_period=any_period)
    assert y is x
    assert same_bits(x, want)


def test_threads_give_the_serial_bits():
    rng = np.random.default_rng(5)
    x = (100 + np.cumsum(rng.standard_normal(1_000_000))).astype(np.float32)
    jobs = [(veltrane.veltrane, (20,)), (veltrane.super_smoother, (10,)),
            (veltrane.high_pass, (48,)), (veltrane.band_pass, (48, 10))] * 8
    serial = [fn(x, *p) for fn, p in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(lambda job: job[0](x, *job[1]), jobs))
    for s, p in zip(serial, parallel):
        assert np.array_equal(s.view(np.uint32), p.view(np.uint32))


def test_any_numeric_array_like_is_read_as_float32():
    values = [3, 4.25, 5, 7, 6.5, 8, 9, 8.75]
    want = veltrane.veltrane(np.array(values, dtype=np.float32), 5)
    for x in (values, tuple(values), np.array(values), np.array(values, dtype=np.float16),
              np.array(values, dtype=np.float64)[::-1][::-1],  # a strided view
              np.asfortranarray(np.array(values))):
        got = veltrane.veltrane(x, 5)
        assert got.dtype == np.float32
        assert np.array_equal(got.view(np.uint32), want.view(np.uint32))
    assert veltrane.high_pass([], 10).shape == (0,)


@pytest.mark.parametrize("call,error,message", [
    (lambda: veltrane.veltrane([1.0] * 8, 3.5), TypeError, "must be an integer"),
    (lambda: veltrane.veltrane([1.0] * 8, "20"), TypeError, "must be an integer"),
    (lambda: veltrane.veltrane([1.0] * 8, True), TypeError, "not a bool"),
    (lambda: veltrane.veltrane([1.0] * 8, 2 ** 31), ValueError, "outside the 32-bit range"),
    (lambda: veltrane.band_pass([1.0] * 8, 48, -2 ** 31 - 1), ValueError, "ss_period"),
    (lambda: veltrane.veltrane(np.ones((2, 4, 1)), 3), ValueError, "1-D"),
    (lambda: veltrane.veltrane(5.0, 3), ValueError, "1-D"),
    (lambda: veltrane.veltrane(["1", "2"], 3), TypeError, "real numbers"),
    (lambda: veltrane.veltrane([1 + 2j], 3), TypeError, "real numbers"),
    (lambda: veltrane.veltrane([1.0, None], 3), ValueError, "missing value at index 1"),
    (lambda: veltrane.veltrane(np.array([1.0, "2.5"], dtype=object), 3), TypeError, "str '2.5' at index 1"),
    (lambda: veltrane.veltrane(np.array([1.0, True], dtype=object), 3), TypeError,
     "bool at index 1"),
    (lambda: veltrane.veltrane(np.array([True, False]), 3), TypeError, "real numbers"),
    (lambda: veltrane.veltrane([1.0] * 8, 3, missing="skip"), ValueError,
     "missing must be one of 'error', 'previous', 'nan'"),
    (lambda: veltrane.veltrane([1.0] * 8, 0), ValueError, "period = 0: a period is at least 1"),
    (lambda: veltrane.high_pass([1.0] * 8, -3), ValueError, "any_period=True"),
    (lambda: veltrane.band_pass([1.0] * 8, 0, 10), ValueError, "hp_period = 0"),
    (lambda: veltrane.band_pass([1.0] * 8, 48, -1), ValueError, "ss_period = -1"),
    (lambda: veltrane.veltrane([1.0] * 8, 2 ** 31, any_period=True), ValueError,
     "outside the 32-bit range"),
    (lambda: veltrane.veltrane([1.0] * 8, 3, out=[0.0] * 8), TypeError, "numpy array"),
    (lambda: veltrane.veltrane([1.0] * 8, 3, out=np.zeros(8)), ValueError, "float32"),
    (lambda: veltrane.veltrane([1.0] * 8, 3, out=np.zeros(7, np.float32)), ValueError,
     "shape"),
    (lambda: veltrane.veltrane([1.0] * 8, 3, out=np.zeros(16, np.float32)[::2]), ValueError,
     "contiguous"),
])
def test_bad_arguments_get_clear_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_out_is_checked_before_the_library_writes():
    ro = np.zeros(8, np.float32)
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        veltrane.veltrane(np.ones(8), 3, out=ro)
    x = np.arange(16, dtype=np.float32)
    with pytest.raises(ValueError, match="overlaps"):
        veltrane.veltrane(x[:8], 3, out=x[4:12])
    assert np.array_equal(x, np.arange(16, dtype=np.float32))  # untouched


def test_out_receives_the_result():
    x = np.linspace(1, 2, 50, dtype=np.float32)
    out = np.full(50, np.nan, np.float32)
    assert veltrane.band_pass(x, 48, 10, out=out) is out
    assert np.array_equal(out.view(np.uint32), veltrane.band_pass(x, 48, 10).view(np.uint32))


def test_pandas_series_keeps_its_index():
    pd = pytest.importorskip("pandas")
    index = pd.date_range("2024-01-01", periods=30, freq="B")
    closes = pd.Series(np.linspace(10, 20, 30), index=index, name="Close")
    for got, name in ((veltrane.veltrane(closes, 20), "Veltrane(20)"),
                      (veltrane.band_pass(closes, 48, 10), "BandPass(48,10)")):
        assert isinstance(got, pd.Series)
        assert got.index.equals(index)
        assert got.name == name
        assert got.dtype == np.float32
    want = veltrane.veltrane(closes.to_numpy(), 20)
    assert np.array_equal(veltrane.veltrane(closes, 20).to_numpy().view(np.uint32),
                          want.view(np.uint32))
    # A DataFrame gives a DataFrame of its shape (one series per column).
    frame = veltrane.veltrane(closes.to_frame(), 20)
    assert list(frame.columns) == ["Close"] and frame.index.equals(index)
    assert np.array_equal(frame["Close"].to_numpy().view(np.uint32), want.view(np.uint32))


def test_missing_library_error_lists_what_was_tried(tmp_path):
    missing = str(tmp_path / "libVeltrane.so")
    with pytest.raises(veltrane.LibraryNotFoundError) as e:
        _library.load(environ={_library.ENV_VAR: missing}, find_library=lambda name: None)
    text = str(e.value)
    assert "next to the package" in text
    assert missing + " (no such file)" in text
    assert "system library path: no libVeltrane found" in text
    with pytest.raises(veltrane.LibraryNotFoundError, match=r"\$VELTRANE_LIBRARY: not set"):
        _library.load(environ={}, find_library=lambda name: None)


def test_environment_variable_is_tried_first():
    places = _library.candidates(environ={_library.ENV_VAR: "/x/libVeltrane.so"},
                                 find_library=lambda name: None)
    assert places[0] == ("$" + _library.ENV_VAR, "/x/libVeltrane.so")
    assert [where for where, _ in places[1:]] == (
        ["next to the package"] * (len(places) - 2) + ["system library path"])


def test_library_from_the_environment_variable():
    path = os.environ[_library.ENV_VAR]
    lib = _library.load(environ={_library.ENV_VAR: path}, find_library=lambda name: None)
    assert hasattr(lib, "BandPass")
