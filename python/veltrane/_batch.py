"""Many series and many periods in one call, through VeltraneEngine.

The input is a Converted (1-D, or 2-D with bars along axis 0 and one series
per column) and a list of period sets (one int each, two for BandPass).
The library addresses both blocks by strides counted in samples, so the
caller's memory is read where it lies, in either order (C: the samples of
a bar side by side, as a table of closes; F: each series contiguous), and
the result is written straight into the array returned, in the order that
suits the input.

Shapes, with n bars, S series and P period sets:
  1-D input, one set      the export, on the caller's thread (not here)
  1-D input, P sets       (n, P): a column per period set, as a table
  2-D input, one set      (n, S), the input's shape
  2-D input, P sets       (P, n, S): a bars-by-series block per period set
A pandas input gives pandas: a Series and P sets a DataFrame with a column
per set named as the command-line tool names its columns ("Veltrane(20)");
a DataFrame and one set a DataFrame of its index and columns; a DataFrame
and P sets a DataFrame of shape (n, P * S) whose columns are a MultiIndex
(set name, input column), so result["Veltrane(20)"] is the input's shape.
"""

import numpy as np

from . import _native
from ._engine import FILTERS, Context, EngineError, default_context, engine

_SAMPLE = 4  # bytes of a float32 sample


def label(name, periods):
    """A period set's name, as the tool's column header: "BandPass(48,10)"."""
    return f"{name}({','.join(str(p) for p in periods)})"


def run(name, converted, sets, sweep, out, threads, context):
    """Filters converted under each period set of sets (a list of tuples);
    sweep: whether the caller gave a sequence (so the result has a period
    axis even for one set)."""
    x = converted.values
    x2 = x[:, None] if x.ndim == 1 else x
    n, s = x2.shape
    p = len(sets)
    frame = converted.columns is not None
    result, block = _output(out, x, x2, p, sweep, frame)

    ctx = _context(threads, context)
    periods = np.array(sets, dtype=np.intc).reshape(-1)
    engine()
    # The context stays open (close() in another thread waits) until the
    # call has returned; the compiled module lets the GIL go during it.
    with ctx._use() as handle:
        code = _native.ext.grid(handle, FILTERS[name], x2, periods, block)
    if code != 0:
        raise EngineError(name, code)
    return _wrap(result, converted, [label(name, ps) for ps in sets], sweep)


def _context(threads, context):
    if context is None:
        return default_context(threads)
    if threads is not None:
        raise ValueError("give threads= or context=, not both")
    if not isinstance(context, Context):
        raise TypeError(f"context must be a veltrane.Context, not {type(context).__name__}")
    return context


def _output(out, x, x2, p, sweep, frame):
    """(the array to return, the same memory as a (P, n, S) view)."""
    n, s = x2.shape
    if x.ndim == 1:
        shape = (n, p)
    elif sweep:
        shape = (p, n, s)
    else:
        shape = (n, s)
    if out is not None:
        _check_out(out, shape, x, p)
        y = out
    else:
        # Series contiguous in the input (F order, as a DataFrame holds its
        # float columns): series contiguous in the output too.
        rows = x.ndim == 2 and s > 1 and abs(x2.strides[0]) < abs(x2.strides[1])
        if x.ndim == 1:
            y = np.empty(shape, np.float32)
        elif not sweep:
            y = np.empty_like(x2, order="F" if rows else "C")
        elif frame and rows:  # a DataFrame (n, P*S) of contiguous columns
            y = np.empty((p, s, n), np.float32).transpose(0, 2, 1)
        elif frame:           # a DataFrame (n, P*S) of contiguous rows
            y = np.empty((n, p, s), np.float32).transpose(1, 0, 2)
        elif rows:
            y = np.empty((p, s, n), np.float32).transpose(0, 2, 1)
        else:
            y = np.empty(shape, np.float32)
    if x.ndim == 1:
        block = y.T[:, :, None]
    elif sweep:
        block = y
    else:
        block = y[None]
    return y, block


def _check_out(out, shape, x, p):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must have dtype float32, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the result needs {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    check_whole_samples(out)
    if not _distinct(out):
        raise ValueError("out's strides place two results on one element")
    same = (out.ctypes.data == x.ctypes.data and out.shape == x.shape and
            out.strides == x.strides)
    if same and p == 1:
        return
    if same or np.may_share_memory(out, x):
        raise ValueError("out overlaps the input without being the same array in the same "
                         "layout under one period set; the library supports exactly in "
                         "place or disjoint arrays")


def check_whole_samples(out):
    """Refuses an out= the library cannot be given as float*: an address
    or a stride that is not a whole number of samples (e.g. an array made
    by np.frombuffer at an odd offset).  The same rule on every path."""
    if out.ctypes.data % _SAMPLE or any(st % _SAMPLE for st in out.strides):
        raise ValueError("out's address and strides must be whole float32 samples")


def _distinct(a):
    """No two elements of a on one address: with the dimensions longer than
    one sorted by |stride|, each |stride| at least the previous one times
    its length."""
    need = 1
    for size, stride in sorted(((n, abs(st)) for n, st in zip(a.shape, a.strides) if n > 1),
                               key=lambda d: d[1]):
        if stride < need:
            return False
        need = stride * size
    return True


def _wrap(y, converted, names, sweep):
    index, columns = converted.index, converted.columns
    if index is None:
        return y
    import pandas as pd
    if columns is None:  # a Series under P sets: a column per set
        return pd.DataFrame(y, index=index, columns=pd.Index(names), copy=False)
    if not sweep:
        return pd.DataFrame(y, index=index, columns=columns, copy=False)
    p, n, s = y.shape
    table = y.transpose(1, 0, 2).reshape(n, p * s)  # a view: see _output
    keys = pd.MultiIndex.from_product([names, columns])
    return pd.DataFrame(table, index=index, columns=keys, copy=False)
