"""Live bars: a filter that goes on with a series, one sample or one block
at a time, with the bits of the one-shot functions.

    >>> s = veltrane.Stream("veltrane", 20)
    >>> for close in live_closes:
    ...     smooth = s.push(close)          # a numpy float32
    >>> s.run(backlog)                       # a block: a float32 array

For any series and any split of it into pushes and blocks, the outputs
concatenated are, bit for bit, what veltrane.veltrane(series, 20) returns
on the whole series.  A Stream is a VeltraneEngine state (veltrane_engine.h)
held in the object itself (a compiled type): constant memory and constant
time per sample.
Snapshots (snapshot(), from_snapshot(), pickle) carry it to another process
or machine, where it goes on with the same bits.
"""

import numbers
import threading
from decimal import Decimal

import numpy as np

from . import _library, _native
from ._engine import engine as _load_engine, error_string as _error_string
from ._convert import _number, to_float32

__all__ = ["Stream", "FILTERS", "SNAPSHOT_SIZE"]

# The filters by the package's function names: the engine's filter id
# (VELTRANE_FILTER_*), the exported function's name, the periods' names.
FILTERS = {
    "veltrane": (1, "Veltrane", ("period",)),
    "super_smoother": (2, "SuperSmoother", ("period",)),
    "high_pass": (3, "HighPass", ("period",)),
    "band_pass": (4, "BandPass", ("hp_period", "ss_period")),
}
_NAMES = {entry[0]: name for name, entry in FILTERS.items()}

STATE_SIZE = 96      # VELTRANE_STATE_SIZE
SNAPSHOT_SIZE = 52   # VELTRANE_SNAPSHOT_SIZE: layout 2, with its CRC-32C
SNAPSHOT_SIZE_V1 = 48  # VELTRANE_SNAPSHOT_SIZE_V1: layout 1 of earlier versions, read too
_ERROR_MISMATCH = -14  # VELTRANE_ERROR_MISMATCH


def _engine():
    """The engine, loaded (and handed to the compiled module) on first use;
    its state and snapshot sizes checked to be the ones read here."""
    global _checked
    lib = _load_engine()
    if not _checked:
        with _checked_lock:
            sizes = (lib.veltrane_state_size(), lib.veltrane_snapshot_size())
            if sizes != (STATE_SIZE, SNAPSHOT_SIZE):
                raise _library.LibraryNotFoundError(
                    f"{lib._name} has states of {sizes[0]} bytes and snapshots of {sizes[1]}; "
                    f"this package reads {STATE_SIZE} and {SNAPSHOT_SIZE}")
            _checked = True
    return lib


_checked = False
_checked_lock = threading.Lock()


def _check(rc, what):
    if rc != 0:
        raise RuntimeError(f"veltrane_state_{what} failed: {_error_string(rc)} (code {rc})")


def _sample(x):
    """x as the float32 the batch functions would give it: rounded once to
    nearest; NaN passes, a finite value beyond float32 is a ValueError."""
    if isinstance(x, (bool, np.bool_)) or not isinstance(x, (numbers.Real, Decimal)):
        raise TypeError(f"push takes a real number, not {type(x).__name__} ({x!r})")
    if isinstance(x, (float, np.floating)):
        with np.errstate(over="ignore", invalid="ignore"):
            f = np.float32(x)  # a NaN keeps its payload, as in an array's astype
        if np.isinf(f) and not np.isinf(x):
            _overflow(x)
        return f
    f = _number(x, 0, None)  # ints, Decimal, Fraction: rounded once, exactly
    if f is None:
        return np.float32(np.nan)
    if np.isinf(f) and not _is_infinite(x):
        _overflow(x)
    return np.float32(f)


def _is_infinite(x):
    try:
        return bool(np.isinf(float(x)))
    except (OverflowError, ValueError):
        return False


def _overflow(x):
    raise ValueError(f"value {x!r} is beyond the float32 range "
                     f"(largest finite float32: 3.4028235e+38)")


class Stream(_native.ext.StreamBase):
    """One filter and its periods, and the place it has reached in a series.

    Stream(filter, *periods, any_period=False)

    filter   "veltrane", "super_smoother", "high_pass" (one period) or
             "band_pass" (hp_period, ss_period), as the package's functions.
    periods  integers of at least 1; any_period=True passes any 32-bit
             integer to the library as it is, as for the functions.

    push(x) feeds one sample and returns its output (a numpy float32);
    run(x) feeds a block and returns its outputs (a float32 array, or a
    Series for a Series).  Samples are rounded once to float32 as by the
    functions (a finite value beyond float32 is a ValueError); NaN and
    infinities pass.  The first four samples after creation or reset() are
    the warm-up, as in the functions.

    copy() (and copy.copy, copy.deepcopy) gives an independent stream at
    the same place; snapshot() the 52 bytes of the engine's snapshot layout
    (with a CRC), from_snapshot() a stream from them, expect= saying which
    filter and periods they must hold; pickle goes through the snapshot,
    and a snapshot the engine refuses raises ValueError.

    A stream is for one thread at a time: a call on it while another
    thread's run() is on it (run() releases the GIL on long blocks) raises
    RuntimeError.  Distinct streams may run in any number of threads at
    once.
    """

    __slots__ = ()

    def __init__(self, filter, *periods, any_period=False):
        from . import _period  # the package's checks and messages

        if not isinstance(filter, str) or filter not in FILTERS:
            raise ValueError(f"filter must be one of {', '.join(map(repr, FILTERS))}, "
                             f"not {filter!r}")
        fid, _, names = FILTERS[filter]
        if len(periods) != len(names):
            raise TypeError(f"{filter} takes {len(names)} period{'s' * (len(names) > 1)} "
                            f"({', '.join(names)}), got {len(periods)}")
        p = [_period(v, name, any_period) for v, name in zip(periods, names)]
        _engine()
        self._init_state(fid, p[0], p[1] if len(p) > 1 else 0)

    # --- what it is ----------------------------------------------------------

    @property
    def filter(self):
        """The filter's name: "veltrane", "super_smoother", "high_pass" or
        "band_pass"."""
        return _NAMES[self._filter_id]

    @property
    def name(self):
        """The output's name, as the functions give a Series: "Veltrane(20)",
        "BandPass(48,10)"."""
        return f"{FILTERS[self.filter][1]}({','.join(map(str, self.periods))})"

    def __repr__(self):
        periods = ", ".join(map(str, self.periods))
        return f"Stream({self.filter!r}, {periods}, count={self.count})"

    # --- feeding it ----------------------------------------------------------

    # push(x), from the compiled base: feeds one sample and returns its
    # output as a numpy float32, the sample rounded once to float32 as by
    # the functions (_sample below for any type but float, numpy float32
    # and int).

    def run(self, x, *, out=None, missing="error"):
        """Feeds the block x (any 1-D series the functions take) and returns
        its outputs: a float32 array, or a Series with x's index for a
        Series.  out= as for the functions (x itself allowed: in place).
        missing= "error" or "nan" as for the functions; "previous" is not
        offered, as a block's first value would need the last one of the
        block before (fill the gaps first, e.g. Series.ffill())."""
        from . import _output

        if missing == "previous":
            raise ValueError("missing='previous' is not offered for a stream's blocks "
                             "(a block's first missing value would repeat a value of an "
                             "earlier block); fill the gaps first, or use 'error' or 'nan'")
        series = to_float32(x, missing=missing)  # float32 at whole-sample addresses
        a = series.values
        y = _output(out, a)  # refuses an out= at no whole-sample address
        # The GIL is let go during a long block; the stream refuses every
        # other call meanwhile.
        self._run(a, y)
        return series.wrap(y, self.name)

    # reset(), from the compiled base.

    # --- copies and snapshots ------------------------------------------------

    def copy(self):
        """An independent stream at the same place of the same series."""
        s = Stream.__new__(Stream)
        s._copy_state(self)
        return s

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def snapshot(self):
        """The state as the engine's 52-byte snapshot (fixed little-endian
        layout, the same on every platform, ending in a CRC-32C of the
        rest), e.g. for a checkpoint file."""
        _engine()
        return self._snapshot()

    @classmethod
    def from_snapshot(cls, data, *, expect=None):
        """The stream a snapshot (bytes of snapshot()) holds.  A snapshot
        the engine does not take (another size, layout version or filter,
        a CRC that does not match, fields that no series gives) raises
        ValueError.  The 48-byte snapshots of earlier versions are read
        too; they carry no CRC.

        expect=(filter, *periods), as Stream() takes them, e.g.
        ("band_pass", 48, 10): a snapshot of another filter or periods
        raises ValueError too (periods compared as the 32-bit integers the
        stream holds, any_period or not)."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"a snapshot is bytes, not {type(data).__name__}")
        data = bytes(data)
        _engine()
        s = cls.__new__(cls)
        if expect is None:
            rc = s._restore(data, 0, 0, 0)
        else:
            fid, p = _expected(expect)
            rc = s._restore(data, fid, *p)
        if rc == _ERROR_MISMATCH:
            held = cls.__new__(cls)
            _check(held._restore(data, 0, 0, 0), "restore")
            raise ValueError(f"the snapshot holds {held.name}, not the expected "
                             f"{FILTERS[_NAMES[fid]][1]}({','.join(map(str, _periods_of(fid, p)))})"
                             f" (expect={expect!r})")
        if rc != 0:
            raise ValueError(f"bad snapshot of {len(data)} bytes: {_error_string(rc)}; "
                             f"a snapshot is the {SNAPSHOT_SIZE} bytes of Stream.snapshot() "
                             f"(or the {SNAPSHOT_SIZE_V1} of an earlier version)")
        return s

    def __reduce__(self):
        return (_restore, (self.snapshot(),))


def _expected(expect):
    """The engine's filter id and (period, ss_period) of expect=, a tuple
    (filter, *periods) as Stream() takes them."""
    from . import _period  # the package's checks and messages

    if isinstance(expect, str) or not isinstance(expect, (tuple, list)) or not expect:
        raise TypeError(f"expect is a tuple (filter, *periods), as Stream() takes them, "
                        f"e.g. ('band_pass', 48, 10); not {expect!r}")
    filter, *periods = expect
    if not isinstance(filter, str) or filter not in FILTERS:
        raise ValueError(f"expect's filter must be one of {', '.join(map(repr, FILTERS))}, "
                         f"not {filter!r}")
    fid, _, names = FILTERS[filter]
    if len(periods) != len(names):
        raise TypeError(f"{filter} takes {len(names)} period{'s' * (len(names) > 1)} "
                        f"({', '.join(names)}), got {len(periods)} in expect={expect!r}")
    p = [_period(v, f"expect's {name}", True) for v, name in zip(periods, names)]
    return fid, (p[0], p[1] if len(p) > 1 else 0)


def _periods_of(fid, p):
    return p if fid == 4 else p[:1]


def _restore(snapshot):
    """Unpickles a Stream (through the engine's checks)."""
    return Stream.from_snapshot(snapshot)


_native.ext.configure("sample", _sample)
_native.ext.configure("state_error", _check)
