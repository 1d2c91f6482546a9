"""Veltrane: recursive two-pole filters for price series, bit-exact.

Each function takes a 1-D series of numbers (a list, a numpy array of any
integer or float dtype, a masked array, a pandas Series, nullable Int64 and
Float64 included, an object array of numbers), converts it once to
contiguous float32 (each value rounded once to the nearest float32; float32
samples at an address of no whole sample, as np.frombuffer at an odd offset
gives, are copied to one that is), and returns the filtered series as a
float32 array (a pandas Series with the same index when given one).  The
computation is the shared library's, so the results are its exact bits.

    >>> import veltrane
    >>> smooth = veltrane.veltrane(closes, 20)
    >>> band = veltrane.band_pass(closes, 48, 10)

Missing values are what the container calls missing: a masked entry of a
masked array; NA, None or NaN in a pandas Series (NaN in a nullable Float64
array too); None, pandas NA or NaN in an object array.  NaN in a plain numpy
float array (or a list of floats) is not missing: it is a float value and
goes to the library as it is.  `missing=` says what a missing value does:
"error" (the default) raises ValueError naming its position, "previous"
repeats the last value (a missing first value is still an error), "nan"
passes NaN, which the recursion then carries into every later output.

A finite value too large for float32 (one that would round to infinity:
3.4028235677973366e+38 and beyond in magnitude, float32's largest finite
value plus half its last step) is a ValueError naming its position;
infinities themselves are values and pass as they are.

Periods are integers of at least 1; `any_period=True` passes any 32-bit
integer to the library as it is (0 and negative periods do what the
library does: see veltrane.h).

`out=` takes a float32, C-contiguous array of the series' length, at an
address of whole samples (4-byte aligned), to write into; it may be the
(float32) input itself, which is filtered in place with exactly the
separate-array result.  The library holds no state and the package lets the
GIL go during each call of more than a few hundred samples, so calls from
several threads run at once.

Batches.  x may also be 2-D, bars along axis 0 and one series per column (a
DataFrame of closes, or an array [bars][series] in C or F order or any
strides, read where it lies unless its address or strides are no whole
samples), and the period a sequence (for band_pass a sequence of (hp, ss)
pairs).  These go through the batch library, VeltraneEngine, with every
result bit for bit what the 1-D call gives on that column and period:

    >>> veltrane.veltrane(closes_frame, 20)          # DataFrame, same shape
    >>> veltrane.veltrane(close, range(5, 201))      # (n, 196), a column a period
    >>> veltrane.band_pass(block, [(48, 10), (40, 8)])  # (2, n, series)

Shapes with n bars, S series, P periods (or pairs): 1-D and P periods
(n, P); 2-D and one period (n, S); 2-D and P periods (P, n, S).  A Series
and P periods give a DataFrame with a column per period named like the
command-line tool's ("Veltrane(20)"); a DataFrame and P periods a DataFrame
(n, P*S) with MultiIndex columns (period name, column).  A series per row
(an array a of shape [series][bars]) goes in as a.T, a view.  out= then
takes a float32 array of the result's shape in any layout (address and
strides in whole samples); it may be the input itself under one period.
threads= (an int) takes up to that many threads, None (the default) one per
processor; the package keeps one context of worker threads per count, made
on first use.  context= takes a veltrane.Context of one's own (its threads
and kernel; its close() waits for the calls running on it, and calls after
it raise ValueError).  One series under one period is the export's call, on
the caller's thread.

Gufuncs.  veltrane_ufunc, super_smoother_ufunc, high_pass_ufunc ((n),()->(n))
and band_pass_ufunc ((n),(),()->(n)) are the filters as numpy generalized
ufuncs: numpy broadcasts series against periods and takes axis=, axes= and
out=, and they work inside dask.array.apply_gufunc and xarray.apply_ufunc:

    >>> veltrane.super_smoother_ufunc(close, np.arange(5, 201))     # (196, n)
    >>> veltrane.veltrane_ufunc(block, 20, axis=0)                  # bars along axis 0

The calls run in the package's compiled module (veltrane._veltrane), over
the libraries found as above; the common arguments (float32 or float64
arrays, float Series and DataFrames with nothing missing, int periods) are
taken without running Python code, with the same bits and rules.
"""

import operator

import numpy as np

from . import _batch, _native
from ._convert import to_float32
from ._engine import ENGINE_ENV_VAR, Context, EngineError, engine as _engine_library
from ._library import ENV_VAR, LibraryNotFoundError, library
from .stream import Stream
from .bank import StreamBank
from ._along_time import along_time

__all__ = ["veltrane", "super_smoother", "high_pass", "band_pass",
           "veltrane_ufunc", "super_smoother_ufunc", "high_pass_ufunc", "band_pass_ufunc",
           "Stream", "StreamBank", "along_time", "Context", "EngineError", "LibraryNotFoundError", "ENV_VAR",
           "ENGINE_ENV_VAR"]
__version__ = "0.1.0"

# The four filters as numpy generalized ufuncs, signature (n),()->(n)
# ((n),(),()->(n) for band_pass_ufunc): numpy broadcasts the series against
# the periods (a sweep: super_smoother_ufunc(x, periods[:, None]) for a 2-D
# x), and takes axis=, axes= and out= (any strides).  Loops for float32,
# 64-bit integers and float64 series (each value rounded once to float32; a
# finite value beyond float32 is a ValueError), int64 periods of 1 to
# 2**31 - 1; the result is float32, with the functions' bits.  Blocks under
# one period and sweeps of one series go to the engine's batch calls, in
# its threads; the GIL is let go meanwhile.
def _load_for_ufuncs():
    # The gufuncs' first call: the library (an error if it is not found),
    # and the engine where there is one (else series go one at a time).
    library()
    try:
        _engine_library()
    except LibraryNotFoundError:
        pass


_native.ext.configure("loader", _load_for_ufuncs)
veltrane_ufunc = _native.ext.veltrane_ufunc
super_smoother_ufunc = _native.ext.super_smoother_ufunc
high_pass_ufunc = _native.ext.high_pass_ufunc
band_pass_ufunc = _native.ext.band_pass_ufunc

# The compiled path for the common arguments (a float32 or float64 array, a
# numeric Series or DataFrame, plain int periods, the default options): the
# result, or None where the Python path below is to be taken, which does
# the rest and says what is wrong with an argument.
_fast = _native.fast

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1


def _period(value, name, any_period):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        p = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__} "
                        f"({value!r})") from None
    if not _INT32_MIN <= p <= _INT32_MAX:
        raise ValueError(f"{name} = {p} is outside the 32-bit range "
                         f"[{_INT32_MIN}, {_INT32_MAX}]")
    if p < 1 and not any_period:
        raise ValueError(f"{name} = {p}: a period is at least 1 bar "
                         f"(any_period=True passes it to the library as it is)")
    return p


def _output(out, x):
    if out is None:
        return np.empty_like(x)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must have dtype float32, not {out.dtype}")
    if out.shape != x.shape:
        raise ValueError(f"out has shape {out.shape}, the series needs {x.shape}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    _batch.check_whole_samples(out)
    same = out.ctypes.data == x.ctypes.data
    if not same and np.may_share_memory(out, x):
        raise ValueError("out overlaps the input without being the same array; "
                         "the library supports exactly in place or disjoint arrays")
    return out


def _periods(value, name, any_period):
    """([(p,)], False) for one period, ([(p0,), (p1,), ...], True) for a
    sequence of them."""
    if not _is_sequence(value):
        return [(_period(value, name, any_period),)], False
    return [(_period(v, f"{name}[{k}]", any_period),) for k, v in enumerate(value)], True


def _pairs(hp_period, ss_period, any_period):
    """The (hp, ss) sets of band_pass, and whether a sequence was given."""
    if ss_period is not None:
        if _is_sequence(hp_period) or _is_sequence(ss_period):
            raise TypeError("for several period pairs pass one sequence of (hp, ss) pairs, "
                            "e.g. band_pass(x, [(48, 10), (40, 8)])")
        return [(_period(hp_period, "hp_period", any_period),
                 _period(ss_period, "ss_period", any_period))], False
    if not _is_sequence(hp_period):
        raise TypeError("band_pass takes hp_period and ss_period, or one sequence of "
                        "(hp, ss) pairs")
    sets = []
    for k, pair in enumerate(hp_period):
        if not _is_sequence(pair) or not hasattr(pair, "__len__") or len(pair) != 2:
            raise TypeError(f"pair {k} must be two periods (hp, ss), not {pair!r}")
        sets.append((_period(pair[0], f"hp_period of pair {k}", any_period),
                     _period(pair[1], f"ss_period of pair {k}", any_period)))
    return sets, True


def _is_sequence(value):
    """A sequence of periods (a list, tuple, range, 1-D array...), not one
    period (an int, a numpy integer, a 0-d array) nor text."""
    if isinstance(value, (str, bytes)):
        return False
    if isinstance(value, np.ndarray):
        return value.ndim > 0
    return hasattr(value, "__iter__")


def _call(fn_name, x, sets, sweep, out, missing, threads, context):
    series = to_float32(x, missing=missing, ndim=2)
    a = series.values
    if a.ndim == 2 or sweep:
        if series.index is not None:
            _native.see_pandas()
        return _batch.run(fn_name, series, sets, sweep, out, threads, context)
    if threads is not None or context is not None:
        # Checked, though one series needs no threads: a closed context,
        # or one of another process, is refused here as on every path.
        _batch._context(threads, context).handle
    if series.index is not None:
        _native.see_pandas()
    y = _output(out, a)
    library()
    periods = sets[0]
    _native.ext.filter(_batch.FILTERS[fn_name], a, periods[0],
                       periods[1] if len(periods) > 1 else 0, y)
    return series.wrap(y, _batch.label(fn_name, sets[0]))


def veltrane(x, period, *, out=None, missing="error", any_period=False, threads=None,
             context=None):
    """Veltrane: the low-lag two-pole smoother (input minus HighPass).
    Warm-up: y[0..3] = x[0..3].  period: an int, or a sequence of them."""
    y = _fast(1, x, period, 0, out, missing, any_period, threads, context)
    if y is not None:
        return y
    sets, sweep = _periods(period, "period", any_period)
    return _call("Veltrane", x, sets, sweep, out, missing, threads, context)


def super_smoother(x, period, *, out=None, missing="error", any_period=False, threads=None,
                   context=None):
    """SuperSmoother: two-pole low-pass of the mean of neighbouring samples.
    Warm-up: y[0..3] = x[0..3].  period: an int, or a sequence of them."""
    y = _fast(2, x, period, 0, out, missing, any_period, threads, context)
    if y is not None:
        return y
    sets, sweep = _periods(period, "period", any_period)
    return _call("SuperSmoother", x, sets, sweep, out, missing, threads, context)


def high_pass(x, period, *, out=None, missing="error", any_period=False, threads=None,
              context=None):
    """HighPass: two-pole high-pass, around zero.  Warm-up: y[0..3] = +0.0.
    period: an int, or a sequence of them."""
    y = _fast(3, x, period, 0, out, missing, any_period, threads, context)
    if y is not None:
        return y
    sets, sweep = _periods(period, "period", any_period)
    return _call("HighPass", x, sets, sweep, out, missing, threads, context)


def band_pass(x, hp_period, ss_period=None, *, out=None, missing="error", any_period=False,
              threads=None, context=None):
    """BandPass: HighPass(hp_period) then SuperSmoother(ss_period).
    Warm-up: y[0..3] = +0.0.  band_pass(x, hp, ss), or band_pass(x, pairs)
    with a sequence of (hp, ss) pairs."""
    y = _fast(4, x, hp_period, ss_period, out, missing, any_period, threads, context)
    if y is not None:
        return y
    sets, sweep = _pairs(hp_period, ss_period, any_period)
    return _call("BandPass", x, sets, sweep, out, missing, threads, context)
