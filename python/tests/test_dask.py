"""Past one machine: a universe in partitioned files, filtered by the
package inside Dask (groupby-apply, and map_partitions over files that hold
whole symbols) on a local cluster of two worker processes, gives the bits
of the same calls in this process."""

import glob
import logging
import os

import numpy as np
import pytest

import veltrane

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")

SYMBOLS = 24
FILES = 4
PERIODS = [10, 20, 50]


@pytest.fixture(scope="module")
def universe(tmp_path_factory):
    """Bars (date, symbol, close) of symbols listed on different dates, with
    lengths of their own, in CSV files of whole symbols; and each symbol's
    closes as float32."""
    root = tmp_path_factory.mktemp("universe")
    rng = np.random.default_rng(11)
    closes, frames = {}, []
    for k in range(SYMBOLS):
        symbol = f"SYM{k:02d}"
        n = int(rng.integers(300, 1500))
        start = int(rng.integers(0, 400))
        close = (50 + np.cumsum(rng.standard_normal(n))).astype(np.float32)
        closes[symbol] = close
        dates = pd.bdate_range("2001-01-01", periods=start + n)[start:]
        # repr of the float32 value as a double reads back as that float32.
        frames.append(pd.DataFrame({"date": dates.strftime("%Y-%m-%d"), "symbol": symbol,
                                    "close": [repr(float(v)) for v in close]}))
    for f in range(FILES):
        part = pd.concat(frames[f::FILES]).sample(frac=1, random_state=f)  # rows unsorted
        part.to_csv(root / f"part-{f}.csv", index=False)
    return str(root / "part-*.csv"), closes


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=logging.ERROR)
    with cluster, distributed.Client(cluster) as c:
        assert len(c.scheduler_info()["workers"]) == 2
        yield c


def by_symbol(frame, closes, columns):
    """Each symbol's rows of the result, by date, as {symbol: (n, k) float32}."""
    frame = frame.sort_values(["symbol", "date"])
    return {s: g[columns].to_numpy(dtype=np.float32) for s, g in frame.groupby("symbol")}


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def test_groupby_apply_on_worker_processes(universe, client):
    pattern, closes = universe
    names = [f"Veltrane({p})" for p in PERIODS]

    def sweep(g):  # one symbol, by date, under every period: (n, 3)
        g = g.sort_values("date").reset_index(drop=True)
        return g[["date", "symbol"]].join(veltrane.veltrane(g["close"], PERIODS))

    bars = dd.read_csv(pattern)
    meta = pd.DataFrame({"date": pd.Series(dtype=object), "symbol": pd.Series(dtype=object),
                         **{n: pd.Series(dtype=np.float32) for n in names}})
    got = by_symbol(bars.groupby("symbol").apply(sweep, meta=meta).compute(), closes, names)
    assert sorted(got) == sorted(closes)
    for symbol, close in closes.items():
        want = np.stack([veltrane.veltrane(close, p) for p in PERIODS], axis=1)
        assert same_bits(got[symbol], want), symbol


def test_map_partitions_over_files_of_whole_symbols(universe, client):
    pattern, closes = universe

    def smooth(part):  # a file: whole symbols, each filtered by date
        part = part.sort_values(["symbol", "date"])
        return part.assign(smooth=part.groupby("symbol")["close"].transform(
            lambda c: veltrane.band_pass(c.to_numpy(), 48, 10)).astype(np.float32),
            pid=os.getpid())

    bars = dd.read_csv(pattern, blocksize=None)  # one partition a file
    assert bars.npartitions == FILES
    result = bars.map_partitions(smooth).compute()
    assert os.getpid() not in set(result["pid"])  # computed in the workers
    got = by_symbol(result, closes, ["smooth"])
    for symbol, close in closes.items():
        assert same_bits(got[symbol][:, 0], veltrane.band_pass(close, 48, 10)), symbol


TIME_FILES = 10
SHARDS = 3


@pytest.fixture(scope="module")
def history(tmp_path_factory, universe):
    """The universe's bars in files of dates (a span of dates each, rows
    unsorted within a file), named so that the files sort in date order."""
    closes = dict(universe[1])
    root = tmp_path_factory.mktemp("history")
    rng = np.random.default_rng(12)
    frames = []
    for symbol, close in closes.items():
        start = int(rng.integers(0, 400))
        dates = pd.bdate_range("2001-01-01", periods=start + len(close))[start:]
        keep = rng.random(len(close)) > 0.03  # days a symbol did not trade: no row
        frames.append(pd.DataFrame({"date": dates.strftime("%Y-%m-%d")[keep], "symbol": symbol,
                                    "close": [repr(float(v)) for v in close[keep]]}))
        closes[symbol] = close[keep]
    bars = pd.concat(frames)
    days = np.sort(bars["date"].unique())
    edges = days[np.linspace(0, len(days), TIME_FILES + 1).astype(int)[1:-1]]
    which = np.searchsorted(edges, bars["date"].to_numpy(), side="right")
    for f in range(TIME_FILES):
        bars[which == f].sample(frac=1, random_state=f).to_csv(root / f"{f:03d}.csv",
                                                               index=False)
    return str(root / "*.csv"), closes


@pytest.mark.parametrize("filter,periods", [("super_smoother", (10,)), ("band_pass", (48, 10))])
def test_along_time_carries_each_shards_bank_from_partition_to_partition(history, client,
                                                                         filter, periods):
    pattern, closes = history
    fn = {"super_smoother": veltrane.super_smoother, "band_pass": veltrane.band_pass}[filter]
    symbols = sorted(closes)
    shards = [symbols[k::SHARDS] for k in range(SHARDS)]
    bars = dd.read_csv(pattern, blocksize=None)  # a partition a file, in date order
    assert bars.npartitions == TIME_FILES
    frame, ends = veltrane.along_time(bars, filter, *periods, shards=shards, name="y")
    result, ends = distributed.get_client().compute([frame, ends], sync=True)
    got = by_symbol(result, closes, ["y"])
    assert sorted(got) == symbols
    for symbol, close in closes.items():
        assert same_bits(got[symbol][:, 0], fn(close, *periods)), symbol
    # The first half of the files, then the rest from the snapshots: the
    # same bits.
    half = sorted(glob.glob(pattern))
    first = dd.read_csv(half[:TIME_FILES // 2], blocksize=None)
    _, middle = veltrane.along_time(first, filter, *periods, shards=shards, name="y")
    rest = dd.read_csv(half[TIME_FILES // 2:], blocksize=None)
    tail, again = veltrane.along_time(rest, filter, *periods, shards=shards, name="y",
                                      start=middle.compute())
    assert again.compute() == ends
    tail = by_symbol(tail.compute(), closes, ["y"])
    assert len(tail) > SHARDS
    for symbol in tail:
        n = len(tail[symbol])
        assert same_bits(tail[symbol][:, 0], got[symbol][len(got[symbol]) - n:, 0]), symbol


def test_along_time_refuses_partitions_out_of_date_order(history, client):
    pattern, closes = history
    files = sorted(glob.glob(pattern))
    bars = dd.read_csv(files[::-1], blocksize=None)
    frame, _ = veltrane.along_time(bars, "veltrane", 20, shards=[sorted(closes)])
    with pytest.raises(ValueError, match="must come in date order"):
        frame.compute()
    with pytest.raises(ValueError, match="at least 1 bar"):
        veltrane.along_time(bars, "veltrane", 0, shards=[sorted(closes)])
    with pytest.raises(ValueError, match="2 snapshots for 1 shards"):
        veltrane.along_time(bars, "veltrane", 5, shards=[sorted(closes)], start=[b"", b""])
