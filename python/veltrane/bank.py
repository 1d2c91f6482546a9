"""A universe of live states: one filter, a state per symbol, moved on a bar
at a time for every symbol in one call.

    >>> bank = veltrane.StreamBank("super_smoother", closes.columns, 10)
    >>> bank.run(closes)                     # the history: a DataFrame, bars by symbols
    >>> smooth = bank.push(row)              # then a row a bar: a Series indexed by symbol

Each symbol's outputs are, bit for bit, what the function gives on its
series (veltrane.super_smoother(closes, 10) on the whole frame): a bank is
a VeltraneEngine bank (veltrane_engine.h, "Banks"), one lane a symbol, in
memory the object owns.  A symbol without a bar (NaN or NA in a Series or
DataFrame, False in mask=) keeps its state as it was and gets NaN as its
output there.  Snapshots (snapshot(), from_snapshot(), pickle) carry it to
another process or machine, where it goes on with the same bits.
"""

import numbers
import sys
import threading

import numpy as np

from . import _native
from ._convert import to_float32
from ._engine import error_string as _error_string
from .stream import FILTERS, _NAMES, Stream, _engine

__all__ = ["StreamBank"]

_INT32_MAX = 2 ** 31 - 1


def _check(rc, what):
    if rc != 0:
        raise RuntimeError(f"veltrane_bank_{what} failed: {_error_string(rc)} (code {rc})")


def _symbols_of(symbols):
    """The symbols as a tuple, with the lane of each; an int n stands for
    the symbols 0 .. n - 1."""
    if isinstance(symbols, (numbers.Integral, np.integer)) and not isinstance(symbols, bool):
        if not 0 <= symbols <= _INT32_MAX:
            raise ValueError(f"a bank holds 0 to {_INT32_MAX} symbols, not {symbols}")
        symbols = range(int(symbols))
    elif isinstance(symbols, (str, bytes)) or not hasattr(symbols, "__iter__"):
        raise TypeError(f"symbols must be a sequence of labels (or a number of symbols), "
                        f"not {type(symbols).__name__} ({symbols!r})")
    symbols = tuple(symbols.tolist() if isinstance(symbols, np.ndarray) else symbols)
    where = {}
    for lane, s in enumerate(symbols):
        try:
            if s in where:
                raise ValueError(f"symbol {s!r} is given twice (at {where[s]} and {lane})")
        except TypeError:
            raise TypeError(f"symbol {lane} ({s!r}) is not hashable") from None
        where[s] = lane
    if len(symbols) > _INT32_MAX:
        raise ValueError(f"a bank holds at most {_INT32_MAX} symbols")
    return symbols, where


def _lane_periods(filter, count, periods, any_period):
    """The periods of count lanes as the engine's int array (pairs for
    band_pass), from one period (pair) for all or one per lane, with the
    functions' checks and messages."""
    from . import _pairs, _periods

    if filter == "band_pass":
        if len(periods) == 2:
            sets, many = _pairs(periods[0], periods[1], any_period)
        elif len(periods) == 1:
            sets, many = _pairs(periods[0], None, any_period)
        else:
            raise TypeError(f"band_pass takes hp_period and ss_period, or one sequence of "
                            f"(hp, ss) pairs, one a symbol; got {len(periods)} arguments")
    else:
        if len(periods) != 1:
            raise TypeError(f"{filter} takes one period, or one sequence of periods, one a "
                            f"symbol; got {len(periods)} arguments")
        sets, many = _periods(periods[0], "period", any_period)
    if many and len(sets) != count:
        raise ValueError(f"{len(sets)} periods for {count} symbols: give one for all, or one "
                         f"a symbol")
    per = len(sets[0]) if sets else (2 if filter == "band_pass" else 1)
    lanes = np.empty((count, per), np.intc)
    lanes[:] = sets if many else sets[0]
    return lanes.reshape(-1)


class StreamBank(_native.ext.BankBase):
    """One filter, a state per symbol, and a bar at a time for all of them.

    StreamBank(filter, symbols, *periods, any_period=False)

    filter   "veltrane", "super_smoother", "high_pass" (one period) or
             "band_pass" (hp_period, ss_period), as the package's functions.
    symbols  the symbols' labels (a list, a DataFrame's columns, ...), no
             label twice; or a number n of symbols, labelled 0 .. n - 1.
    periods  one period (a pair for band_pass) for every symbol, or one
             sequence of them, one a symbol; integers of at least 1, or any
             32-bit integer with any_period=True, as for the functions.

    push(row) feeds one bar and returns its outputs; run(block) feeds a
    block of bars (bars by symbols).  A row is a 1-D array in the bank's
    order of symbols, or a Series indexed by symbols (any order, any
    subset: a symbol absent from it has no bar); a block a 2-D array or a
    DataFrame with symbols as columns, likewise.  Outputs come in the
    input's order, with its index (and columns).  A symbol without the bar
    (NaN or NA in a Series or DataFrame, False in mask=) is left as it was
    and gets NaN; NaN in a plain array is a value, as for the functions.

    add(symbols, *periods) and remove(symbols) change the universe;
    stream(symbol) gives one symbol's state as a Stream.  copy() (and
    copy.copy, copy.deepcopy) gives an independent bank; snapshot() the
    engine's bank snapshot (with a CRC), from_snapshot() a bank from it;
    pickle goes through it, and a snapshot the engine refuses raises
    ValueError.

    Calls on one bank from several threads are taken one after another.
    """

    __slots__ = ("_symbols", "_where", "_lock", "_index", "_seen")

    def __init__(self, filter, symbols, *periods, any_period=False):
        if not isinstance(filter, str) or filter not in FILTERS:
            raise ValueError(f"filter must be one of {', '.join(map(repr, FILTERS))}, "
                             f"not {filter!r}")
        symbols, where = _symbols_of(symbols)
        lanes = _lane_periods(filter, len(symbols), periods, any_period)
        _engine()
        if not hasattr(self, "_lock"):
            self._lock = threading.Lock()
        with self._lock:
            self._make(FILTERS[filter][0], lanes)
            self._named(symbols, where)

    def _named(self, symbols, where):
        self._symbols, self._where = symbols, where
        self._index = None   # the symbols as a pandas Index, made when a Series comes
        self._seen = None    # (index, lanes) of the last Series or DataFrame fed

    # --- what it is ----------------------------------------------------------

    @property
    def filter(self):
        """The filter's name: "veltrane", "super_smoother", "high_pass" or
        "band_pass"."""
        return _NAMES[self._filter_id]

    @property
    def symbols(self):
        """The symbols, in the bank's order (that of a row as an array)."""
        return self._symbols

    @property
    def periods(self):
        """The periods, in the bank's order: an int32 array (symbols,), or
        (symbols, 2) for band_pass."""
        with self._lock:
            p, _ = self._lanes_info()
        return p if self.filter == "band_pass" else p[:, 0]

    @property
    def counts(self):
        """Bars fed to each symbol, in the bank's order (uint64)."""
        with self._lock:
            return self._lanes_info()[1]

    def __len__(self):
        return len(self._symbols)

    def __contains__(self, symbol):
        try:
            return symbol in self._where
        except TypeError:
            return False

    def __repr__(self):
        return f"StreamBank({self.filter!r}, {len(self._symbols)} symbols)"

    # --- feeding it ----------------------------------------------------------

    def push(self, row, *, mask=None, out=None):
        """Feeds one bar and returns its outputs: a float32 array in the
        bank's order for an array (out= a float32 array of one value a
        symbol, the row itself allowed: in place), a Series with the row's
        index for a Series.  mask= (one bool a value of the row; False: no
        bar) marks symbols without the bar, as NaN or NA in a Series does.
        Values are rounded once to float32 as by the functions (a finite
        value beyond float32 is a ValueError naming its position)."""
        with self._lock:
            if type(row) is np.ndarray:
                if mask is None or type(mask) is np.ndarray:
                    y = self._push(row, mask, out, False)
                    if y is not None:
                        return y
                return self._push_any(row, mask, out, None)
            if _native.series_type_of(row):
                if out is not None:
                    raise TypeError("out= is for rows given as arrays; a Series gives a Series")
                lanes = self._lanes_of(row.index, "row")
                if lanes is None and mask is None:
                    values = row._values
                    if type(values) is np.ndarray:
                        y = self._push(values, None, None, True)
                        if y is not None:
                            return _series(y, row)
                return _series(self._push_any(row, mask, None, lanes), row)
            if _native.frame_type_of(row):
                raise ValueError("push takes one bar (a 1-D row); run() takes a DataFrame")
            return self._push_any(row, mask, out, None)

    def _push_any(self, row, mask, out, lanes):
        """push on the package's conversions and checks."""
        from . import _output

        values = to_float32(row, missing="nan").values
        n = values.shape[0]
        traded = _traded(mask, _missing(row, values), (n,))
        if lanes is None:
            if n != len(self._symbols):
                raise ValueError(f"the row has {n} values; the bank holds "
                                 f"{len(self._symbols)} symbols")
            y = _output(out, values)
            r = self._push(values, traded, y, False)
        else:
            x = np.zeros(len(self._symbols), np.float32)
            m = np.zeros(len(self._symbols), np.bool_)
            x[lanes], m[lanes] = values, True if traded is None else traded
            r = self._push(x, m, None, False)
            if r is not None:
                r = r[lanes]
        if r is None:
            raise RuntimeError("the row was not taken after its checks")
        return r

    def run(self, block, *, mask=None, out=None):
        """Feeds a block of bars, bars along rows and a symbol a column,
        and returns its outputs: a float32 array (bars, symbols) in the
        bank's order for an array (out= a float32 array of that shape in
        any layout, the block itself allowed: in place), a DataFrame with
        the frame's index and columns for a DataFrame.  mask= (bools of the
        block's shape; False: no bar) as for push."""
        with self._lock:
            frame = _native.frame_type_of(block)
            lanes = None
            if frame:
                if out is not None:
                    raise TypeError("out= is for blocks given as arrays; a DataFrame gives a "
                                    "DataFrame")
                lanes = self._lanes_of(block.columns, "block")
            conv = to_float32(block, missing="nan", ndim=2)
            values = conv.values
            if values.ndim != 2:
                raise ValueError(f"run takes a 2-D block (bars, symbols), got shape "
                                 f"{values.shape}; push() takes one bar")
            traded = _traded(mask, _missing(block, values), values.shape)
            bars, n = values.shape
            if lanes is None:
                if n != len(self._symbols):
                    raise ValueError(f"the block has {n} columns; the bank holds "
                                     f"{len(self._symbols)} symbols")
                y = _block_output(out, values)
                self._run(values, traded, y)
            else:
                x = np.zeros((bars, len(self._symbols)), np.float32)
                m = np.zeros((bars, len(self._symbols)), np.bool_)
                x[:, lanes], m[:, lanes] = values, True if traded is None else traded
                y = np.empty_like(x)
                self._run(x, m, y)
                traded = m
            if traded is not None:
                y[~traded.astype(bool, copy=False)] = np.float32(np.nan)
            if lanes is not None:
                y = y[:, lanes]
        if frame:
            return sys.modules["pandas"].DataFrame(y, index=block.index, columns=block.columns,
                                                   copy=False)
        return y

    def _lanes_of(self, labels, what):
        """The lane of each label of a Series' index or a DataFrame's
        columns, or None when they are the bank's symbols in its order."""
        seen = self._seen
        if seen is not None and seen[0] is labels:
            return seen[1]
        if self._index is None:
            self._index = sys.modules["pandas"].Index(list(self._symbols), dtype=object,
                                                      tupleize_cols=False)
        if labels.equals(self._index):
            lanes = None
        else:
            if not labels.is_unique:
                dup = labels[labels.duplicated()][0]
                raise ValueError(f"symbol {dup!r} appears twice in the {what}")
            lanes = np.empty(len(labels), np.intp)
            for k, s in enumerate(labels):
                lane = self._where.get(s) if _hashable(s) else None
                if lane is None:
                    raise KeyError(f"symbol {s!r} of the {what} is not in the bank")
                lanes[k] = lane
        self._seen = (labels, lanes)
        return lanes

    # --- the universe --------------------------------------------------------

    def add(self, symbols, *periods, any_period=False):
        """Adds symbols, at the end of the bank's order, each at the start
        of a series, under one period (pair) for all of them or one each;
        one label (a str among them) is one symbol."""
        if isinstance(symbols, (str, bytes)) or not hasattr(symbols, "__iter__"):
            symbols = [symbols]
        symbols, _ = _symbols_of(symbols)
        with self._lock:
            for s in symbols:
                if s in self._where:
                    raise ValueError(f"symbol {s!r} is already in the bank")
            fresh = _lane_periods(self.filter, len(symbols), periods, any_period)
            old, _ = self._lanes_info()
            all_symbols, where = _symbols_of(self._symbols + symbols)
            sources = np.concatenate([np.arange(len(self._symbols), dtype=np.intc),
                                      np.full(len(symbols), -1, np.intc)])
            self._rebuild(sources, np.concatenate([old.reshape(-1), fresh]))
            self._named(all_symbols, where)

    def remove(self, symbols):
        """Removes symbols (one label: one symbol) and returns their
        states: a dict {symbol: Stream}, each stream at its symbol's place,
        to go on alone."""
        if isinstance(symbols, (str, bytes)) or not hasattr(symbols, "__iter__"):
            symbols = [symbols]
        symbols, _ = _symbols_of(symbols)
        with self._lock:
            for s in symbols:
                if s not in self._where:
                    raise KeyError(f"symbol {s!r} is not in the bank")
            gone = {s: self._stream(self._where[s]) for s in symbols}
            keep = [lane for lane, s in enumerate(self._symbols) if s not in gone]
            old, _ = self._lanes_info()
            self._rebuild(np.array(keep, np.intc), old[keep].reshape(-1))
            kept, where = _symbols_of([self._symbols[lane] for lane in keep])
            self._named(kept, where)
        return gone

    def stream(self, symbol):
        """The symbol's state as a Stream at its place (a copy: the bank
        goes on unchanged)."""
        with self._lock:
            if not _hashable(symbol) or symbol not in self._where:
                raise KeyError(f"symbol {symbol!r} is not in the bank")
            return self._stream(self._where[symbol])

    def _stream(self, lane):
        return Stream.from_snapshot(self._lane_snapshot(lane))

    # --- copies and snapshots ------------------------------------------------

    def copy(self):
        """An independent bank, the same symbols at the same places."""
        b = StreamBank.__new__(StreamBank)
        b._lock = threading.Lock()
        with self._lock:
            b._copy_bank(self)
            b._named(self._symbols, dict(self._where))
        return b

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def snapshot(self):
        """The bank as the engine's bank snapshot: 16 + 40 bytes a symbol,
        a fixed little-endian layout ending in a CRC-32C of the rest, in the
        bank's order of symbols (the symbols themselves are not in it)."""
        with self._lock:
            return self._snapshot()

    @classmethod
    def from_snapshot(cls, data, symbols=None):
        """The bank a snapshot (bytes of snapshot()) holds, its lanes
        labelled by symbols (as many as it has lanes; by default 0 .. n -
        1).  A snapshot the engine does not take (a size, layout version or
        filter it does not know, a CRC that does not match, fields that no
        series gives) raises ValueError."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"a snapshot is bytes, not {type(data).__name__}")
        data = bytes(data)
        _engine()
        b = cls.__new__(cls)
        b._lock = threading.Lock()
        rc = b._restore(data)
        if rc != 0:
            raise ValueError(f"bad bank snapshot of {len(data)} bytes: {_error_string(rc)}; "
                             f"a bank snapshot is the bytes of StreamBank.snapshot()")
        names, where = _symbols_of(b._lanes if symbols is None else symbols)
        if len(names) != b._lanes:
            raise ValueError(f"{len(names)} symbols for a snapshot of {b._lanes} symbols")
        b._named(names, where)
        return b

    def __reduce__(self):
        with self._lock:
            return (_restore, (self._snapshot(), self._symbols))


def _restore(snapshot, symbols):
    """Unpickles a StreamBank (through the engine's checks)."""
    return StreamBank.from_snapshot(snapshot, symbols)


def _hashable(s):
    try:
        hash(s)
        return True
    except TypeError:
        return False


def _missing(x, values):
    """The values that x's container calls missing (NaN or NA in a Series
    or DataFrame, masked entries, None or NaN in an object array), as a
    bool array, or None; NaN in a plain float array is a value."""
    if _native.series_type_of(x) or _native.frame_type_of(x):
        m = x.isna().to_numpy()
    elif isinstance(x, np.ma.MaskedArray):
        m = np.ma.getmaskarray(x)
    elif np.asarray(x).dtype == object:
        m = np.isnan(values)
    else:
        return None
    return m if m.any() else None


def _traded(mask, missing, shape):
    """The lanes with the bar: mask= (or every one) less the missing; a
    bool array, or None for all of them."""
    if mask is not None:
        if _native.series_type_of(mask) or _native.frame_type_of(mask):
            mask = mask.to_numpy()
        m = np.asarray(mask)
        if m.dtype != np.bool_:
            raise TypeError(f"mask must hold bools (True: the symbol has the bar), not "
                            f"{m.dtype}")
        if m.shape != shape:
            raise ValueError(f"mask has shape {m.shape}, the input {shape}")
        traded = np.ascontiguousarray(m)
        if missing is not None:
            traded = traded & ~missing
    elif missing is not None:
        traded = ~missing
    else:
        return None
    return None if traded.all() else traded


def _block_output(out, x):
    """out= of a block: a writable float32 array of x's shape, in any
    layout of whole samples; x itself with its strides (in place), or
    disjoint from it."""
    from . import _batch

    if out is None:
        return np.empty(x.shape, np.float32)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must have dtype float32, not {out.dtype}")
    if out.shape != x.shape:
        raise ValueError(f"out has shape {out.shape}, the block needs {x.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    _batch.check_whole_samples(out)
    same = out.ctypes.data == x.ctypes.data and out.strides == x.strides
    if not same and np.may_share_memory(out, x):
        raise ValueError("out overlaps the input without being the same array; "
                         "the library supports exactly in place or disjoint arrays")
    return out


def _series(y, row):
    """y as a Series with the row's index and name."""
    pd = sys.modules["pandas"]
    if _series_fastpath(pd):
        # pandas 1.x takes an array of the index's length as it is here,
        # without the checks and inference of data it would otherwise
        # make (half the cost of a row of 5,000); later versions deprecate
        # the argument.
        return pd.Series(y, index=row.index, name=row.name, fastpath=True)
    return pd.Series(y, index=row.index, name=row.name, copy=False)


def _series_fastpath(pd, known={}):
    if pd not in known:
        known[pd] = pd.__version__.split(".")[0] == "1"
    return known[pd]


_native.ext.configure("bank_error", _check)
