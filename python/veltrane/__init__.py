"""Veltrane: recursive two-pole filters for price series, bit-exact.

Each function takes a 1-D series of numbers (a list, a numpy array of any
integer or float dtype, a masked array, a pandas Series, nullable Int64 and
Float64 included, an object array of numbers), converts it once to
contiguous float32 (each value rounded once to the nearest float32), and
returns the filtered series as a float32 array (a pandas Series with the
same index when given one).  The computation is the shared library's, so
the results are its exact bits.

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

`out=` takes a float32, C-contiguous array of the series' length to write
into; it may be the (float32) input itself, which is filtered in place with
exactly the separate-array result.  The library holds no state and ctypes
drops the GIL during each call, so calls from several threads run at once.
"""

import operator

import numpy as np

from ._convert import to_float32
from ._library import ENV_VAR, LibraryNotFoundError, library
from .stream import Stream

__all__ = ["veltrane", "super_smoother", "high_pass", "band_pass",
           "LibraryNotFoundError", "ENV_VAR", "Stream"]
__version__ = "0.1.0"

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
    same = out.ctypes.data == x.ctypes.data
    if not same and np.may_share_memory(out, x):
        raise ValueError("out overlaps the input without being the same array; "
                         "the library supports exactly in place or disjoint arrays")
    return out


def _call(fn_name, x, periods, out, missing, label):
    series = to_float32(x, missing=missing)
    a = series.values
    y = _output(out, a)
    fn = getattr(library(), fn_name)
    fn(a.ctypes.data, *periods, a.shape[0], y.ctypes.data)
    return series.wrap(y, label)


def veltrane(x, period, *, out=None, missing="error", any_period=False):
    """Veltrane: the low-lag two-pole smoother (input minus HighPass).
    Warm-up: y[0..3] = x[0..3]."""
    p = _period(period, "period", any_period)
    return _call("Veltrane", x, (p,), out, missing, f"Veltrane({p})")


def super_smoother(x, period, *, out=None, missing="error", any_period=False):
    """SuperSmoother: two-pole low-pass of the mean of neighbouring samples.
    Warm-up: y[0..3] = x[0..3]."""
    p = _period(period, "period", any_period)
    return _call("SuperSmoother", x, (p,), out, missing, f"SuperSmoother({p})")


def high_pass(x, period, *, out=None, missing="error", any_period=False):
    """HighPass: two-pole high-pass, around zero.  Warm-up: y[0..3] = +0.0."""
    p = _period(period, "period", any_period)
    return _call("HighPass", x, (p,), out, missing, f"HighPass({p})")


def band_pass(x, hp_period, ss_period, *, out=None, missing="error",
              any_period=False):
    """BandPass: HighPass(hp_period) then SuperSmoother(ss_period).
    Warm-up: y[0..3] = +0.0."""
    hp = _period(hp_period, "hp_period", any_period)
    ss = _period(ss_period, "ss_period", any_period)
    return _call("BandPass", x, (hp, ss), out, missing, f"BandPass({hp},{ss})")
