"""From the caller's series to the library's input: contiguous float32.

`to_float32` is the one place where arguments become samples: it accepts
lists, numpy arrays (masked ones included), pandas Series (numpy-backed or
nullable), object arrays of numbers, and returns the float32 samples with
what is needed to give the result the caller's form.

Missing values are what the container itself calls missing: the mask of a
numpy masked array; in a pandas Series whatever `isna` reports (NA, None,
NaN) and also NaN held in a nullable float array; in an object array None,
pandas NA and NaN.  In a plain numpy float array (and a list of floats) NaN
is an IEEE value like any other and goes to the library as it is.

With ndim=2 it also takes 2-D input, bars along axis 0 and one series per
column: a 2-D array (any strides; a float32 array is used where it lies,
without a copy, unless its address or strides are no whole samples) or a
pandas DataFrame.  Each column is read as a 1-D series would be, and errors
name the column.
"""

import math
import numbers
import sys
from decimal import Decimal
from fractions import Fraction

import numpy as np

INT32_MAX = 2 ** 31 - 1
MISSING = ("error", "previous", "nan")

# Every integer up to 2**53 in magnitude is a double exactly (53-bit
# significand), so such an integer reaches float32 with one rounding.
_EXACT_IN_DOUBLE = 2 ** 53


class Converted:
    """A series ready for the library.

    values   1-D C-contiguous float32 array (the caller's own memory when it
             already was one and nothing had to change), or for 2-D input a
             2-D float32 array, bars along axis 0, whose strides are whole
             samples (the caller's own memory likewise); either way at an
             address of whole samples (4-byte aligned), as the library's
             float* must be: a float32 array at an odd address is copied
    index    the pandas index of a Series or DataFrame, else None
    columns  the columns of a DataFrame, else None
    """

    __slots__ = ("values", "index", "columns")

    def __init__(self, values, index=None, columns=None):
        self.values = values
        self.index = index
        self.columns = columns

    def wrap(self, y, name):
        """The result y in the caller's form: a Series named `name` with
        the input's index for a Series input, else y itself."""
        if self.index is None:
            return y
        import pandas as pd
        return pd.Series(y, index=self.index, name=name, copy=False)


def to_float32(x, *, missing="error", ndim=1):
    """Converts the array-like x to a Converted; see the module docstring.

    missing: "error" raises ValueError at the first missing value,
    "previous" repeats the last value before it (a missing first value is
    still an error), "nan" passes NaN in its place.  A finite value beyond
    the float32 range is always a ValueError; infinities pass as they are.
    ndim: 2 also accepts 2-D input (one series per column).
    """
    if missing not in MISSING:
        raise ValueError(f"missing must be one of {', '.join(map(repr, MISSING))}, "
                         f"not {missing!r}")
    index = None
    if ndim == 2 and _is_pandas(x) and getattr(x, "ndim", 1) == 2:
        return _from_frame(x, missing)
    if _is_pandas(x):
        index = x.index
        data, mask = _from_pandas(x)
    elif isinstance(x, np.ma.MaskedArray):
        data, mask = np.asarray(x.data), np.ma.getmaskarray(x)
    else:
        data, mask = np.asarray(x), None
    if ndim == 2 and data.ndim == 2:
        return _from_2d(x, data, mask, missing)
    if data.ndim != 1:
        raise ValueError(f"expected a 1-D series{' or a 2-D block' if ndim == 2 else ''}, "
                         f"got shape {data.shape}")
    _check_shape(data.shape)
    if mask is not None and not mask.any():
        mask = None

    if data.dtype == object:
        values, mask, overflow = _from_objects(data, mask, index)
    elif data.dtype.kind in "iuf":
        values, overflow = _from_numbers(data, mask)
    else:
        raise TypeError(f"expected a series of real numbers, got dtype {data.dtype}")

    _check(data, values, mask, overflow, missing, index)
    if mask is not None:
        if missing == "nan":
            values = np.where(mask, np.float32(np.nan), values)
        else:  # "previous": each missing value takes the last value before it
            source = np.where(mask, 0, np.arange(values.shape[0]))
            np.maximum.accumulate(source, out=source)
            values = values[source]
    return Converted(values, index)


def _from_frame(frame, missing):
    """A DataFrame, one series per column."""
    dtypes = set(frame.dtypes)
    dtype = dtypes.pop() if len(dtypes) == 1 else None
    if isinstance(dtype, np.dtype) and dtype.kind in "iuf" and frame.shape[1] > 0:
        # One numpy dtype: the whole block at once (a view of the frame's
        # own memory where pandas holds it so).  NaN is missing, as in a
        # Series.
        data = frame.to_numpy()
        mask = frame.isna().to_numpy() if dtype.kind == "f" else None
        return _from_2d(frame, data, mask, missing, frame.index, frame.columns)
    return _by_columns([frame.iloc[:, j] for j in range(frame.shape[1])], frame.shape[0],
                       missing, frame.index, frame.columns)


def _from_2d(x, data, mask, missing, index=None, columns=None):
    """A 2-D numpy array (with its missing mask or None), bars along axis 0."""
    _check_shape(data.shape)
    if data.dtype == object:
        if isinstance(x, np.ma.MaskedArray):
            cols = [x[:, j] for j in range(data.shape[1])]
        else:
            cols = [data[:, j] for j in range(data.shape[1])]
        return _by_columns(cols, data.shape[0], missing, index, columns)
    if data.dtype.kind not in "iuf":
        raise TypeError(f"expected a block of real numbers, got dtype {data.dtype}")
    if mask is not None and not mask.any():
        mask = None
    values, overflow = _from_numbers(data, mask)
    bad = np.zeros(data.shape[1], bool)
    if overflow is not None:
        bad |= overflow.any(axis=0)
    if mask is not None and missing == "error":
        bad |= mask.any(axis=0)
    elif mask is not None and missing == "previous":
        bad |= mask[0]
    if bad.any():  # the first column with a fault says what it is
        j = int(np.argmax(bad))
        with _in_column(columns, j):
            _check(data[:, j], values[:, j], None if mask is None else mask[:, j],
                   None if overflow is None else overflow[:, j], missing, index)
    if mask is not None:
        if missing == "nan":
            values = values.copy(order="K")
            values[mask] = np.float32(np.nan)
        else:  # "previous": each missing value takes the last value above it
            source = np.where(mask, 0, np.arange(data.shape[0])[:, None])
            np.maximum.accumulate(source, axis=0, out=source)
            values = np.take_along_axis(values, source, axis=0)
    return Converted(values, index, columns)


def _by_columns(cols, rows, missing, index, columns):
    """Each column as a 1-D series, into one float32 block, series
    contiguous (each column in its own run of memory)."""
    values = np.empty((len(cols), rows), np.float32)
    for j, col in enumerate(cols):
        with _in_column(columns, j):
            values[j] = to_float32(col, missing=missing).values
    return Converted(values.T, index, columns)


class _in_column:
    """Prefixes the column to an error raised in its block."""

    def __init__(self, columns, j):
        self.where = f"column {j}" if columns is None else f"column {columns[j]!r}"

    def __enter__(self):
        return self

    def __exit__(self, kind, e, tb):
        if kind in (ValueError, TypeError):
            raise kind(f"{self.where}: {e}") from None
        return False


def _check_shape(shape):
    if shape[0] > INT32_MAX:
        raise ValueError(f"series of {shape[0]} samples is longer than the "
                         f"library's limit of {INT32_MAX}")
    if len(shape) == 2 and shape[1] > INT32_MAX:
        raise ValueError(f"{shape[1]} series are more than the library's limit of "
                         f"{INT32_MAX}")


def _is_pandas(x):
    return type(x).__module__.startswith("pandas") and hasattr(x, "index") and \
        hasattr(x, "to_numpy")


def _from_pandas(x):
    """(numpy data, missing mask or None) of a pandas Series."""
    if getattr(x, "ndim", 1) != 1:
        raise ValueError("expected a 1-D series, got a pandas DataFrame; pass one column")
    dtype = x.dtype
    mask = x.isna().to_numpy()
    if isinstance(dtype, np.dtype):
        return x.to_numpy(), mask
    numpy_dtype = getattr(dtype, "numpy_dtype", None)
    if dtype.kind in "iuf" and numpy_dtype is not None:
        # A nullable array (Int64, Float64, ...): its values in their own
        # numpy type (an Int64 reaches float32 with one rounding, not two),
        # a placeholder where NA is.  NaN in a Float64 array is not NA to
        # pandas, but it is missing all the same.
        data = x.to_numpy(dtype=numpy_dtype, na_value=0)
        if data.dtype.kind == "f":
            mask = mask | np.isnan(data)
        return data, mask
    raise TypeError(f"expected a series of real numbers, got dtype {dtype}")


def _from_numbers(data, mask):
    """(float32 values, overflow mask or None) of a numeric array."""
    with np.errstate(over="ignore"):
        if data.ndim == 1:
            values = np.ascontiguousarray(data, dtype=np.float32)
            if values.ctypes.data % 4:
                # float32 already, contiguous, but at an address that is no
                # whole sample (np.frombuffer at an odd offset): the
                # library takes float*, so one copy, every bit kept.
                values = values.copy()
        elif data.dtype == np.float32 and _whole_samples(data):
            values = data
        else:  # in the input's own memory order, strides whole samples
            values = data.astype(np.float32, order="K")
    # Only floats wider than float32 can hold a finite value beyond it (the
    # widest integers, up to 2**64, are far inside).
    if data.dtype.kind != "f" or data.dtype.itemsize <= 4:
        return values, None
    inf = np.isinf(values)
    if not inf.any():
        return values, None
    overflow = inf & np.isfinite(data)
    if mask is not None:
        overflow &= ~mask
    return values, overflow if overflow.any() else None


def _whole_samples(a):
    """Do a's strides and address fall on whole float32 samples (a view the
    library can address by strides counted in samples)?"""
    return a.ctypes.data % 4 == 0 and all(st % 4 == 0 for st in a.strides)


def _from_objects(data, mask, index):
    """(float32 values, missing mask or None, overflow mask or None) of an
    object array, each number rounded once to nearest float32."""
    pandas = sys.modules.get("pandas")
    na = pandas.NA if pandas is not None else None
    n = data.shape[0]
    missing = np.zeros(n, bool) if mask is None else mask.copy()
    types = set(map(type, data))
    if type(None) in types or type(na) in types:
        missing |= np.fromiter((v is None or v is na for v in data), bool, n)
        types -= {type(None), type(na)}

    if all(_plain(t) for t in types):
        # Python and numpy ints and floats: through float64 at C speed.  A
        # float64 holds each float exactly and each integer up to 2**53, so
        # those are rounded once; larger magnitudes (inexact integers, or
        # floats that may overflow) are redone one by one below.
        try:
            f64 = np.where(missing, 0.0, data).astype(np.float64)
        except OverflowError:  # an integer beyond the float64 range
            f64 = None
        if f64 is not None:
            missing |= np.isnan(f64)
            with np.errstate(over="ignore"):
                values = f64.astype(np.float32)
            overflow = np.zeros(n, bool)
            for i in np.flatnonzero(np.abs(f64) > _EXACT_IN_DOUBLE):
                values[i], overflow[i] = _one(data[i], i, index)
            return (values, missing if missing.any() else None,
                    overflow if overflow.any() else None)

    values = np.zeros(n, np.float32)
    overflow = np.zeros(n, bool)
    for i, v in enumerate(data):
        if missing[i]:
            continue
        f = _number(v, i, index)
        if f is None:
            missing[i] = True
        else:
            values[i], overflow[i] = _one(v, i, index, f)
    return (values, missing if missing.any() else None,
            overflow if overflow.any() else None)


def _plain(t):
    """Is t an int or float type whose values float64 carries (no bool, no
    longdouble)?"""
    if issubclass(t, (bool, np.bool_)):
        return False
    if issubclass(t, (int, np.integer)):
        return True
    return issubclass(t, (float, np.floating)) and np.dtype(t).itemsize <= 8


def _one(v, i, index, f=None):
    """(float32 value, overflows?) of the number v at index i, f being v
    already rounded by _number."""
    f = _number(v, i, index) if f is None else f
    if math.isinf(f) and not _is_infinity(v):
        return 0.0, True
    return f, False


def _number(v, i, index):
    """v rounded to the nearest float32, as a Python float: inf when it is
    beyond the float32 range, None when it is NaN (missing in an object
    array)."""
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"expected real numbers, got a bool at index {i}{_label(index, i)}")
    if isinstance(v, numbers.Integral):
        v = int(v)
        if abs(v) <= _EXACT_IN_DOUBLE:
            return float(np.float32(float(v)))
        return _rational_to_float32(v, 1)
    if isinstance(v, Decimal):
        if v.is_nan():
            return None
        if v.is_infinite() or v.is_zero():
            return float(v)  # keeps the sign of -0
        return _rational_to_float32(*v.as_integer_ratio())
    if isinstance(v, Fraction):
        return _rational_to_float32(v.numerator, v.denominator)
    if isinstance(v, numbers.Real):  # float, numpy floats, other real types
        if not isinstance(v, np.floating):
            v = float(v)
        if v != v:
            return None
        with np.errstate(over="ignore"):
            return float(np.float32(v))
    raise TypeError(f"expected real numbers, got {type(v).__name__} {v!r} at index {i}"
                    f"{_label(index, i)}")


def _is_infinity(v):
    try:
        return math.isinf(v)
    except (OverflowError, TypeError):
        return False


def _rational_to_float32(num, den):
    """num/den (integers, den > 0) rounded to the nearest float32, ties to
    even, subnormals included; inf beyond the largest finite float32."""
    if num == 0:
        return 0.0
    sign = -1.0 if num < 0 else 1.0
    num = abs(num)
    # The exponent e that puts num/den / 2**e in [2**23, 2**24): a 24-bit
    # significand.  Subnormals have e = -149 and fewer bits.
    e = num.bit_length() - den.bit_length() - 23
    if _scaled(num, den, e) < 1 << 23:
        e -= 1
    e = max(e, -149)
    n, d = (num, den << e) if e >= 0 else (num << -e, den)
    q, r = divmod(n, d)
    if 2 * r > d or (2 * r == d and q & 1):
        q += 1
    # Rounding may carry q to 2**24: still a float32 unless it reaches 2**128.
    if e >= 0 and q << e >= 1 << 128:
        return sign * math.inf
    return sign * math.ldexp(q, e)


def _scaled(num, den, e):
    """floor(num/den / 2**e)."""
    return num // (den << e) if e >= 0 else (num << -e) // den


def _label(index, i):
    return "" if index is None else f" (label {index[i]!r})"


def _check(data, values, mask, overflow, missing, index):
    """Raises ValueError at the first sample the library cannot be given."""
    first_missing = None
    if mask is not None and (missing == "error" or (missing == "previous" and mask[0])):
        first_missing = int(np.argmax(mask))
    first_overflow = int(np.argmax(overflow)) if overflow is not None else None
    if first_overflow is not None and (first_missing is None or first_overflow < first_missing):
        i = first_overflow
        raise ValueError(f"value {data[i]!r} at index {i}{_label(index, i)} is beyond the "
                         f"float32 range (largest finite float32: 3.4028235e+38)")
    if first_missing is None:
        return
    i = first_missing
    if missing == "previous":
        raise ValueError(f"missing value at index {i}{_label(index, i)}, before the first "
                         f"value: missing='previous' has nothing to repeat")
    raise ValueError(f"missing value at index {i}{_label(index, i)} (missing='previous' "
                     f"repeats the last value, missing='nan' passes NaN)")
