"""A long history in many files, filtered along time with Dask: each shard
of symbols is a StreamBank whose snapshot goes from one time partition to
the next, so each symbol gets, bit for bit, what the function gives on its
whole series, while the shards run in parallel.

    frame, snapshots = veltrane.along_time(bars, "super_smoother", 10, shards=shards)

bars is a Dask DataFrame of (date, symbol, close) rows whose partitions
come in date order (dd.read_csv("history/2020-*.csv") over files named by
date); every task is one partition of one shard, and each shard's tasks
form a chain in date order.
"""

__all__ = ["along_time"]


def _step(part, symbols, carried, filter, periods, any_period, date, symbol, column, name):
    """One time partition of one shard: the shard's rows filtered by the
    bank the shard's earlier partitions left ((snapshot, last date), or
    None at the start); its rows with their outputs, and what the next
    partition goes on from."""
    from .bank import StreamBank

    if carried is None:
        bank = StreamBank(filter, symbols, *periods, any_period=any_period)
        last = None
    else:
        snapshot, last = carried
        bank = StreamBank.from_snapshot(snapshot, symbols)
    rows = part[part[symbol].isin(bank.symbols)]
    if len(rows) and last is not None and rows[date].min() <= last:
        raise ValueError(f"a time partition starts at {rows[date].min()!r}, not after the "
                         f"last date {last!r} of the one before: the partitions must come "
                         f"in date order")
    # Dates by symbols, the dates sorted; a symbol without a row on a date
    # (or with NaN) has no bar there, and keeps its state.
    closes = rows.pivot(index=date, columns=symbol, values=column)
    out = bank.run(closes)
    import pandas as pd

    at = pd.MultiIndex.from_frame(rows[[date, symbol]])
    y = out.stack(dropna=False).reindex(at).to_numpy(dtype="float32")
    if len(rows):
        last = rows[date].max()
    return rows.assign(**{name: y}), (bank.snapshot(), last)


def _snapshot_of(carried):
    return carried[0]


def along_time(bars, filter, *periods, shards, start=None, date="date", symbol="symbol",
               column="close", name=None, any_period=False):
    """Filters each symbol's series of a Dask DataFrame partitioned by date.

    bars     a Dask DataFrame with columns date, symbol and column (names as
             given), its partitions in date order: every date of a
             partition after every date of the one before (else the task
             raises ValueError); within a partition any order.  A symbol
             has at most one row a date.
    filter, periods, any_period   as for StreamBank: one period (a pair
             for band_pass) for every symbol.
    shards   a list of lists of symbols, each a bank: its partitions in
             order, one task each, the shards in parallel.  Rows of a
             symbol in no shard are left out.
    start    None, or the snapshots of a previous call (one a shard, the
             same shards) to go on from, for the history's next files.
    name     the output column, by default the function's ("SuperSmoother(10)").

    Returns (frame, snapshots): a Dask DataFrame of the shards' rows (the
    partitions shard by shard, each in date order) with the output column
    added (float32; NaN where the close is NaN: no bar), and a
    dask.delayed list of each shard's bank snapshot at the end, for
    start= of the next call.
    """
    import dask
    import dask.dataframe as dd
    import numpy as np

    from .bank import _lane_periods
    from .stream import FILTERS

    if not isinstance(filter, str) or filter not in FILTERS:
        raise ValueError(f"filter must be one of {', '.join(map(repr, FILTERS))}, "
                         f"not {filter!r}")
    _lane_periods(filter, 1, periods, any_period)  # the checks, before any task runs
    shards = [list(s) for s in shards]
    if start is not None and len(start) != len(shards):
        raise ValueError(f"start has {len(start)} snapshots for {len(shards)} shards")
    if name is None:
        flat = [int(p) for p in periods] if filter != "band_pass" or len(periods) == 2 \
            else list(periods[0])
        name = f"{FILTERS[filter][1]}({','.join(map(str, flat))})"
    meta = bars._meta.assign(**{name: np.array([], np.float32)})
    parts = bars.to_delayed()
    step = dask.delayed(_step, nout=2, pure=True)
    outs, ends = [], []
    for k, symbols in enumerate(shards):
        carried = None if start is None else (start[k], None)
        for part in parts:
            out, carried = step(part, symbols, carried, filter, periods, any_period, date,
                                symbol, column, name)
            outs.append(out)
        ends.append(dask.delayed(_snapshot_of)(carried) if carried is not None else None)
    return dd.from_delayed(outs, meta=meta, verify_meta=False), dask.delayed(list)(ends)
