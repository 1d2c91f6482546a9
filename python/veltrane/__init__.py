"""Veltrane: recursive two-pole filters for price series, bit-exact.

Each function takes a 1-D series of numbers (any numeric array-like: a list,
a numpy array of any real dtype, a pandas Series), converts it once to
contiguous float32, and returns the filtered series as a float32 array (a
pandas Series with the same index when given one).  The computation is the
shared library's, so the results are its exact bits.

    >>> import veltrane
    >>> smooth = veltrane.veltrane(closes, 20)
    >>> band = veltrane.band_pass(closes, 48, 10)

`out=` takes a float32, C-contiguous array of the series' length to write
into; it may be the (float32) input itself, which is filtered in place with
exactly the separate-array result.  Periods are 32-bit integers, passed to
the library as they are (0 and negative periods do what the library does:
see veltrane.h).  The library holds no state and ctypes drops the GIL
during each call, so calls from several threads run at once.
"""

import operator

import numpy as np

from ._library import ENV_VAR, LibraryNotFoundError, library

__all__ = ["veltrane", "super_smoother", "high_pass", "band_pass",
           "LibraryNotFoundError", "ENV_VAR"]
__version__ = "0.1.0"

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1


def _period(value, name):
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
    return p


def _series(x):
    """(float32 contiguous array, pandas index or None)."""
    index = None
    if type(x).__module__.startswith("pandas") and hasattr(x, "index") and \
            hasattr(x, "to_numpy"):
        if getattr(x, "ndim", 1) != 1:
            raise ValueError("expected a 1-D series, got a pandas DataFrame; "
                             "pass one column")
        index = x.index
        x = x.to_numpy()
    a = x if isinstance(x, np.ndarray) else np.asarray(x)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"expected a series of real numbers, got dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"expected a 1-D series, got shape {a.shape}")
    if a.shape[0] > _INT32_MAX:
        raise ValueError(f"series of {a.shape[0]} samples is longer than the "
                         f"library's limit of {_INT32_MAX}")
    return np.ascontiguousarray(a, dtype=np.float32), index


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
    same = out.ctypes.data == x.ctypes.data
    if not same and np.may_share_memory(out, x):
        raise ValueError("out overlaps the input without being the same array; "
                         "the library supports exactly in place or disjoint arrays")
    return out


def _result(y, index, name):
    if index is None:
        return y
    import pandas as pd
    return pd.Series(y, index=index, name=name, copy=False)


def _call(fn_name, x, periods, out, label):
    a, index = _series(x)
    y = _output(out, a)
    fn = getattr(library(), fn_name)
    fn(a.ctypes.data, *periods, a.shape[0], y.ctypes.data)
    return _result(y, index, label)


def veltrane(x, period, *, out=None):
    """Veltrane: the low-lag two-pole smoother (input minus HighPass).
    Warm-up: y[0..3] = x[0..3]."""
    p = _period(period, "period")
    return _call("Veltrane", x, (p,), out, f"Veltrane({p})")


def super_smoother(x, period, *, out=None):
    """SuperSmoother: two-pole low-pass of the mean of neighbouring samples.
    Warm-up: y[0..3] = x[0..3]."""
    p = _period(period, "period")
    return _call("SuperSmoother", x, (p,), out, f"SuperSmoother({p})")


def high_pass(x, period, *, out=None):
    """HighPass: two-pole high-pass, around zero.  Warm-up: y[0..3] = +0.0."""
    p = _period(period, "period")
    return _call("HighPass", x, (p,), out, f"HighPass({p})")


def band_pass(x, hp_period, ss_period, *, out=None):
    """BandPass: HighPass(hp_period) then SuperSmoother(ss_period).
    Warm-up: y[0..3] = +0.0."""
    hp = _period(hp_period, "hp_period")
    ss = _period(ss_period, "ss_period")
    return _call("BandPass", x, (hp, ss), out, f"BandPass({hp},{ss})")
