"""Banks ($VELTRANE_ENGINE_LIBRARY): every symbol of a StreamBank, fed rows
and blocks in any split, with bars masked out, copied, pickled, added and
removed, gives the bits of the one-shot functions on its own series; bad
arguments and damaged snapshots are refused; threads on one bank are taken
one after another."""

import copy
import pickle
import threading
import zlib

import numpy as np
import pandas as pd
import pytest

import veltrane
from reference import CASES, SERIES, f32

FUNCTIONS = {"veltrane": veltrane.veltrane, "super_smoother": veltrane.super_smoother,
             "high_pass": veltrane.high_pass, "band_pass": veltrane.band_pass}
EXPORTS = {"Veltrane": "veltrane", "SuperSmoother": "super_smoother", "HighPass": "high_pass",
           "BandPass": "band_pass"}
NO_BAR = 0x7FC00000  # the output of a symbol without the bar: the computed NaN


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def splits(rng, n):
    """Block sizes summing to n: empty blocks, single bars, longer blocks,
    cuts inside the warm-up."""
    cuts = sorted(set(rng.integers(0, n + 1, 6).tolist()) | {1, 3, 4, 5} | {n})
    sizes, start = [], 0
    for c in cuts:
        if c > n:
            continue
        sizes += [c - start] + ([0] if rng.random() < 0.2 else [])
        start = c
    return sizes


@pytest.mark.parametrize("export", EXPORTS)
def test_every_reference_case_as_a_lane(export):
    """The shared table's cases of one filter as the lanes of one bank, each
    series of its own length (the bars past its end masked out), fed in
    random splits into pushes, runs and runs in place."""
    cases = [c for c in CASES if c[0] == export]
    lengths = np.array([len(SERIES[c[2]]) for c in cases])
    bars = int(lengths.max())
    block = np.zeros((bars, len(cases)), np.float32)
    for j, c in enumerate(cases):
        block[:lengths[j], j] = f32(SERIES[c[2]])
    mask = np.arange(bars)[:, None] < lengths[None, :]
    periods = [tuple(c[1]) if export == "BandPass" else c[1][0] for c in cases]
    rng = np.random.default_rng(zlib.crc32(export.encode()))
    for _ in range(2):
        bank = veltrane.StreamBank(EXPORTS[export], len(cases), periods, any_period=True)
        parts, start = [], 0
        for size in splits(rng, bars):
            x, m = block[start:start + size].copy(), mask[start:start + size]
            start += size
            way = rng.integers(3)
            if way == 0:
                parts += [bank.push(row, mask=mr)[None] for row, mr in zip(x, m)]
            elif way == 1:
                parts.append(bank.run(x, mask=m))
            else:
                assert bank.run(x, mask=m, out=x) is x
                parts.append(x)
        got = bits(np.concatenate(parts))
        for j, c in enumerate(cases):
            assert np.array_equal(got[:lengths[j], j], c[3]), c[:3]
            assert (got[lengths[j]:, j] == NO_BAR).all()
        assert list(bank.counts) == list(lengths)


def prices(rng, bars, symbols):
    """A frame of random walks, with bars missing (NaN: no trade)."""
    x = 100 + rng.standard_normal((bars, len(symbols))).cumsum(axis=0)
    x[rng.random(x.shape) < 0.05] = np.nan
    return pd.DataFrame(x, columns=symbols,
                        index=pd.date_range("2026-01-01", periods=bars, freq="D"))


def per_symbol(filter, periods, column):
    """The function on the bars the symbol had; NaN where it had none."""
    want = np.full(len(column), np.float32(np.nan))
    traded = column.notna().to_numpy()
    want[traded] = FUNCTIONS[filter](column.to_numpy()[traded], *periods)
    return want


@pytest.mark.parametrize("filter,periods", [("veltrane", (20,)), ("super_smoother", (10,)),
                                            ("high_pass", (48,)), ("band_pass", (48, 10))])
def test_a_history_then_rows_give_the_function_on_the_whole_frame(filter, periods):
    """A DataFrame's history in one run, then Series rows (in the bank's
    order, shuffled, subsets), with copies, pickles and snapshots taken on
    the way: every symbol's outputs are the function's on its bars."""
    rng = np.random.default_rng(zlib.crc32(filter.encode()))
    symbols = [f"S{k}" for k in range(37)]
    frame = prices(rng, 160, symbols)
    frame.iloc[:, 0] = np.arange(160.0)  # a symbol with every bar
    whole = FUNCTIONS[filter](frame.iloc[:, :1], *periods)  # the frame call, on a full column
    bank = veltrane.StreamBank(filter, frame.columns, *periods)
    head = bank.run(frame.iloc[:100])
    assert head.index.equals(frame.index[:100]) and list(head.columns) == symbols
    rows = []
    for i in range(100, 160):
        row = frame.iloc[i]
        way = i % 5
        if way == 1:
            row = row.sample(frac=1.0, random_state=i)  # another order
        elif way == 2:
            row = row.dropna()  # the symbols without the bar left out
        elif way == 3:
            bank = {0: bank.copy(), 1: copy.deepcopy(bank),
                    2: pickle.loads(pickle.dumps(bank)),
                    3: veltrane.StreamBank.from_snapshot(bank.snapshot(), bank.symbols)}[i % 4]
        y = bank.push(row)
        assert list(y.index) == list(row.index) and y.name == row.name
        rows.append(y.reindex(symbols))
    got = pd.concat([head, pd.DataFrame(rows, index=frame.index[100:])])
    for s in symbols:
        assert np.array_equal(bits(got[s]), bits(per_symbol(filter, periods, frame[s]))), s
    assert np.array_equal(bits(got.iloc[:, 0]), bits(whole.iloc[:, 0]))


def test_symbols_added_and_removed_go_on_as_streams():
    rng = np.random.default_rng(3)
    frame = prices(rng, 80, list("ABCDEF"))
    bank = veltrane.StreamBank("band_pass", list("ABCD"), [(48, 10), (40, 8), (20, 5), (10, 3)])
    bank.run(frame.iloc[:30, :4])
    gone = bank.remove(["B", "D"])
    assert bank.symbols == ("A", "C") and list(gone) == ["B", "D"]
    assert gone["B"].periods == (40, 8) and gone["D"].count == frame["D"][:30].notna().sum()
    bank.add(["E", "F"], 30, 6)
    assert bank.symbols == ("A", "C", "E", "F")
    assert bank.periods.tolist() == [[48, 10], [20, 5], [30, 6], [30, 6]]
    tail = bank.run(frame.iloc[30:, [0, 2, 4, 5]])
    got_b = [gone["B"].push(v) for v in frame["B"][30:].dropna()]
    for s, p, start in [("A", (48, 10), 0), ("C", (20, 5), 0), ("E", (30, 6), 30),
                        ("F", (30, 6), 30)]:
        want = per_symbol("band_pass", p, frame[s][start:])
        assert np.array_equal(bits(tail[s]), bits(want[30 - start:])), s
    want_b = per_symbol("band_pass", (40, 8), frame["B"]).astype(np.float32)
    assert np.array_equal(bits(got_b), bits(want_b[30:][frame["B"][30:].notna()]))
    # A lane taken out as a stream, the bank unchanged.
    s = bank.stream("E")
    assert s.snapshot() == bank.stream("E").snapshot() and s.count == bank.counts[2]
    # Every symbol removed: an empty bank, which takes empty rows.
    bank.remove(bank.symbols)
    assert len(bank) == 0 and bank.push(np.zeros(0)).shape == (0,)
    assert bank.run(np.zeros((3, 0))).shape == (3, 0)
    bank.add("X", 10, 2)  # one label: a str is a symbol, not a sequence of them
    assert bank.symbols == ("X",)


def test_missing_values_and_masks():
    bank = veltrane.StreamBank("super_smoother", ["a", "b", "c"], 10)
    x = np.array([1.0, np.nan, 3.0])
    # NaN in a plain array is a value, fed as it is; in a Series it is no bar.
    assert bits(bank.push(x)).tolist() == bits(np.float32(x)).tolist()
    y = bank.push(pd.Series(x, index=["a", "b", "c"]))
    assert bits(y).tolist() == [0x3F800000, NO_BAR, 0x40400000]
    assert y.dtype == np.float32 and bank.counts.tolist() == [2, 1, 2]
    y = bank.push(pd.Series([5, None, 6], index=["c", "a", "b"], dtype="Int64"))
    assert bits(y).tolist() == [0x40A00000, NO_BAR, 0x40C00000]
    y = bank.push(np.ma.array([7.0, 8.0, 9.0], mask=[0, 1, 0]), mask=np.array([1, 1, 0], bool))
    assert bits(y).tolist() == [0x40E00000, NO_BAR, NO_BAR]
    assert bank.counts.tolist() == [3, 2, 3]
    block = pd.DataFrame({"b": [1.0, np.nan], "c": [2.0, 2.0]})
    out = bank.run(block, mask=np.array([[True, True], [True, False]]))
    assert bits(out).tolist() == [[0x3F800000, 0x40000000], [NO_BAR, NO_BAR]]
    assert bank.counts.tolist() == [3, 3, 4]


def test_nans_of_any_sign_and_payload_in_series_rows_are_bars_missed():
    """Rows of 41 symbols (past the vector loops' widths) as Series: a NaN
    of any sign and payload, signalling too, is a symbol without the bar,
    whose output is NO_BAR; infinities are values, fed as they are."""
    rng = np.random.default_rng(41)
    names = [f"N{k}" for k in range(41)]
    nans = np.array([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                     0xFFFFFFFFFFFFFFFF, 0x7FF8DEADBEEF0000], np.uint64).view(np.float64)
    x = 50 + rng.standard_normal((30, 41)).cumsum(axis=0)
    spots = rng.random(x.shape)
    x[spots < 0.15] = nans[rng.integers(0, len(nans), x.shape)][spots < 0.15]
    x[(spots > 0.97) & (spots < 0.985)] = np.inf
    x[spots > 0.985] = -np.inf
    bank = veltrane.StreamBank("high_pass", names, 12)
    got = np.array([bits(bank.push(pd.Series(row, index=names))) for row in x])
    for k in range(41):
        want = np.full(30, NO_BAR, np.uint32)
        traded = ~np.isnan(x[:, k])
        want[traded] = bits(veltrane.high_pass(x[traded, k], 12))
        assert np.array_equal(got[:, k], want), k
    # A row with a NaN and a finite value beyond float32 is refused whole.
    row = np.full(41, 1.0)
    row[3], row[30] = np.nan, 3.4028235677973366e+38
    counts = bank.counts.copy()
    with pytest.raises(ValueError, match="index 30.*float32"):
        bank.push(pd.Series(row, index=names))
    assert np.array_equal(bank.counts, counts)


def test_values_are_rounded_once_and_overflow_is_named():
    bank = veltrane.StreamBank("veltrane", 3, 5)
    big = 3.4028235677973366e+38  # the smallest double that rounds to infinity in float32
    for row in ([1.0, 2.0, big], np.array([1.0, 2.0, big]), pd.Series([1.0, 2.0, -big])):
        with pytest.raises(ValueError, match="index 2.*float32"):
            bank.push(row)
    with pytest.raises(ValueError, match="column 1: .*index 0.*float32"):
        bank.run(np.array([[1.0, big, 1.0]]))
    assert bank.counts.tolist() == [0, 0, 0]  # nothing fed
    out = np.zeros(3, np.float32)
    with pytest.raises(ValueError, match="index 2"):
        bank.push(np.array([1.0, 2.0, big]), out=out)
    assert not out.any()
    # An int beyond 2**53 rounds once to float32, not through a double.
    y = bank.push(np.array([2 ** 60 + 2 ** 36 + 1, 0.5, np.inf], dtype=object))
    assert bits(y).tolist() == [0x5D800001, 0x3F000000, 0x7F800000]
    x = np.array([1.5, 2.5, 3.5], np.float32)
    assert bank.push(x, out=x) is x and bits(x).tolist() == [0x3FC00000, 0x40200000, 0x40600000]


BAD = [
    (lambda: veltrane.StreamBank("smooth", 3, 10), ValueError, "filter must be one of"),
    (lambda: veltrane.StreamBank("veltrane", "AB", 10), TypeError, "symbols must be a seq"),
    (lambda: veltrane.StreamBank("veltrane", ["A", "B", "A"], 10), ValueError,
     "'A' is given twice"),
    (lambda: veltrane.StreamBank("veltrane", [["A"]], 10), TypeError, "not hashable"),
    (lambda: veltrane.StreamBank("veltrane", -1, 10), ValueError, "0 to 2147483647 symbols"),
    (lambda: veltrane.StreamBank("veltrane", 2 ** 31, 10), ValueError, "0 to 2147483647"),
    (lambda: veltrane.StreamBank("veltrane", 3, 0), ValueError, "at least 1 bar"),
    (lambda: veltrane.StreamBank("veltrane", 3, 2 ** 31), ValueError, "outside the 32-bit"),
    (lambda: veltrane.StreamBank("veltrane", 3, [5, 0, 6]), ValueError, r"period\[1\] = 0"),
    (lambda: veltrane.StreamBank("veltrane", 3, [5, 6]), ValueError, "2 periods for 3 symbols"),
    (lambda: veltrane.StreamBank("veltrane", 3, 2.5), TypeError, "must be an integer"),
    (lambda: veltrane.StreamBank("veltrane", 3, True), TypeError, "not a bool"),
    (lambda: veltrane.StreamBank("veltrane", 3, 5, 6), TypeError, "takes one period"),
    (lambda: veltrane.StreamBank("band_pass", 3, 48), TypeError, "hp_period and ss_period"),
    (lambda: veltrane.StreamBank("band_pass", 2, [(48, 10), (1, 0)]), ValueError,
     "ss_period of pair 1 = 0"),
    (lambda: veltrane.StreamBank("band_pass", 2, [(48, 10)]), ValueError, "1 periods for 2"),
]


@pytest.mark.parametrize("make,error,message", BAD, ids=[b[2] for b in BAD])
def test_bad_banks_are_refused(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_huge_and_any_periods():
    bank = veltrane.StreamBank("band_pass", 2, [(2 ** 31 - 1, -2 ** 31), (0, 1)],
                               any_period=True)
    assert bank.periods.tolist() == [[2 ** 31 - 1, -2 ** 31], [0, 1]]
    x = np.arange(12.0).reshape(6, 2)
    want = np.stack([veltrane.band_pass(x[:, 0], 2 ** 31 - 1, -2 ** 31, any_period=True),
                     veltrane.band_pass(x[:, 1], 0, 1, any_period=True)], axis=1)
    assert np.array_equal(bits(bank.run(x)), bits(want))


@pytest.fixture
def abc():
    bank = veltrane.StreamBank("high_pass", ["A", "B", "C"], 10)
    bank.push([1.0, 2.0, 3.0])
    return bank


ROW_FAULTS = [
    (lambda b: b.push([1.0, 2.0]), ValueError, "the row has 2 values; the bank holds 3"),
    (lambda b: b.push(np.ones(4)), ValueError, "the row has 4 values"),
    (lambda b: b.push(np.ones((1, 3))), ValueError, "expected a 1-D series"),
    (lambda b: b.push(pd.DataFrame(np.ones((1, 3)))), ValueError, "run.. takes a DataFrame"),
    (lambda b: b.push(1.0), ValueError, "expected a 1-D series"),
    (lambda b: b.push(["a", "b", "c"]), TypeError, "real numbers"),
    (lambda b: b.push(np.ones(3, bool)), TypeError, ""),
    (lambda b: b.push(pd.Series([1.0, 2.0], index=["A", "Q"])), KeyError, "'Q' of the row"),
    (lambda b: b.push(pd.Series([1.0, 2.0], index=["A", "A"])), ValueError, "'A' appears twice"),
    (lambda b: b.push(pd.Series([1.0, 2.0, 3.0], index=list("ABC")), out=np.zeros(3, np.float32)),
     TypeError, "out= is for rows given as arrays"),
    (lambda b: b.push(np.ones(3), mask=np.ones(3)), TypeError, "mask must hold bools"),
    (lambda b: b.push(np.ones(3), mask=np.ones(3, np.uint8)), TypeError, "mask must hold bo"),
    (lambda b: b.push(np.ones(3), mask=np.ones(2, bool)), ValueError, "mask has shape"),
    (lambda b: b.push(np.ones(3), out=np.zeros(3)), ValueError, "dtype float32"),
    (lambda b: b.push(np.ones(3), out=np.zeros(2, np.float32)), ValueError, "has shape"),
    (lambda b: b.push(np.ones(3, np.float32), out=np.zeros(6, np.float32)[::2]), ValueError,
     "C-contiguous"),
    (lambda b: b.run(np.ones(3)), ValueError, "2-D block"),
    (lambda b: b.run(np.ones((2, 4))), ValueError, "the block has 4 columns; the bank holds 3"),
    (lambda b: b.run(pd.DataFrame(np.ones((2, 2)), columns=["A", "Z"])), KeyError,
     "'Z' of the block"),
    (lambda b: b.run(pd.DataFrame(np.ones((2, 2)), columns=["B", "B"])), ValueError,
     "'B' appears twice"),
    (lambda b: b.run(np.ones((2, 3)), mask=np.ones((3, 2), bool)), ValueError, "mask has shape"),
    (lambda b: b.run(np.ones((2, 3), np.float32), out=np.zeros((2, 3), np.float64)), ValueError,
     "dtype float32"),
    (lambda b: (lambda x: b.run(x[:, :3], out=x[:, 1:]))(np.ones((2, 4), np.float32)),
     ValueError, "overlaps"),
    (lambda b: b.add(["B", "Z"], 5), ValueError, "'B' is already in the bank"),
    (lambda b: b.add(["Z", "Z"], 5), ValueError, "given twice"),
    (lambda b: b.add(["Z"], 0), ValueError, "at least 1 bar"),
    (lambda b: b.remove(["A", "Q"]), KeyError, "'Q' is not in the bank"),
    (lambda b: b.remove(["A", "A"]), ValueError, "given twice"),
    (lambda b: b.stream("Q"), KeyError, "'Q' is not in the bank"),
    (lambda b: b.stream(["A"]), KeyError, "not in the bank"),
]


@pytest.mark.parametrize("call,error,message", ROW_FAULTS, ids=[f[2] for f in ROW_FAULTS])
def test_bad_rows_blocks_and_symbols_are_refused_and_feed_nothing(abc, call, error, message):
    before = abc.snapshot()
    with pytest.raises(error, match=message):
        call(abc)
    assert abc.snapshot() == before and abc.symbols == ("A", "B", "C")


def test_snapshot_layout_and_damaged_pickles():
    bank = veltrane.StreamBank("super_smoother", ["x", "y"], [10, 20])
    bank.run(np.arange(14.0).reshape(7, 2))
    snap = bank.snapshot()
    assert len(snap) == 16 + 40 * 2 and snap[:8] == b"VLTB\x01\x00\x02\x00"
    assert snap[8:12] == (2).to_bytes(4, "little")
    assert snap[12:16] == (10).to_bytes(4, "little") and snap[52:56] == (20).to_bytes(4, "little")
    again = veltrane.StreamBank.from_snapshot(snap, ["x", "y"])
    assert again.snapshot() == snap and again.counts.tolist() == [7, 7]
    # Every byte changed to another value (one bit, all bits) is refused.
    for k in range(len(snap)):
        for flip in (0x01, 0x80, 0xFF):
            bad = bytearray(snap)
            bad[k] ^= flip
            with pytest.raises(ValueError, match="bad bank snapshot"):
                veltrane.StreamBank.from_snapshot(bytes(bad))
    data = pickle.dumps(bank)
    k = data.index(snap) + 30
    damaged = data[:k] + bytes([data[k] ^ 4]) + data[k + 1:]
    with pytest.raises(ValueError, match="CRC"):
        pickle.loads(damaged)
    for bad in (b"", snap[:15], snap[:-1], snap + b"\0", b"VLTS" + snap[4:]):
        with pytest.raises(ValueError, match="bad bank snapshot"):
            veltrane.StreamBank.from_snapshot(bad)
    with pytest.raises(ValueError, match="3 symbols for a snapshot of 2"):
        veltrane.StreamBank.from_snapshot(snap, list("xyz"))
    with pytest.raises(TypeError, match="a snapshot is bytes"):
        veltrane.StreamBank.from_snapshot("VLTB")
    # A stream's snapshot is not a bank's.
    with pytest.raises(ValueError, match="bad bank snapshot"):
        veltrane.StreamBank.from_snapshot(veltrane.Stream("veltrane", 5).snapshot())


def test_threads_on_one_bank_are_taken_in_turn():
    """Threads push rows, run blocks (which let the GIL go), copy, pickle,
    add and remove symbols on one bank at once: every call completes, and
    every symbol ends as the function on a constant series of the bars it
    had."""
    symbols = [f"S{k}" for k in range(600)]
    bank = veltrane.StreamBank("veltrane", symbols, 7)
    # By label: rows and blocks that hold whatever symbols come and go.
    row = pd.Series(np.full(600, 3.25), index=symbols)
    block = pd.DataFrame(np.full((40, 600), 3.25, np.float32), columns=symbols)
    errors = []

    def work(k):
        try:
            for i in range(30):
                if k == 0:
                    bank.run(block)
                elif k == 1:
                    bank.push(row.iloc[::-1])
                elif k == 2:
                    bank.add([f"T{i}"], 5)
                    bank.remove([f"T{i}"])
                elif k == 3:
                    pickle.loads(pickle.dumps(bank)).copy().push(row)
                else:
                    bank.push(row)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert bank.symbols == tuple(symbols)
    n = 30 * 40 + 30 * 3
    assert bank.counts.tolist() == [n] * 600
    want = veltrane.veltrane(np.full(n + 1, 3.25), 7)[-1]
    assert (bits(bank.push(row.to_numpy())) == bits(want)).all()


def test_the_compiled_base_refuses_hostile_calls():
    base = veltrane._native.ext.BankBase()
    with pytest.raises(ValueError, match="has not been made"):
        base._push(np.ones(1), None, None, False)
    with pytest.raises(TypeError, match="contiguous C int array"):
        base._make(1, np.ones(2))
    with pytest.raises(ValueError, match="no such filter"):
        base._make(9, np.ones(2, np.intc))
    with pytest.raises(ValueError, match="one .two for band_pass. a lane"):
        base._make(4, np.ones(3, np.intc))
    base._make(2, np.array([10, 20], np.intc))
    assert base._lanes == 2
    assert base._push(np.ones(3), None, None, False) is None  # not for the fast path
    assert base._push(np.ones(2, np.int64), None, None, False) is None
    x = np.ones((4, 2), np.float32)
    with pytest.raises(ValueError, match="blocks of .bars, 2 symbols"):
        base._run(x, None, np.ones((3, 2), np.float32))
    with pytest.raises(ValueError, match="overlaps"):
        base._run(x, None, x[::-1])
    with pytest.raises(ValueError, match="whole float32 samples"):
        base._run(np.zeros(17, np.uint8)[1:].view(np.float32).reshape(2, 2), None, x[:2])
    with pytest.raises(ValueError, match="source lane 5 of a bank of 2"):
        base._rebuild(np.array([5], np.intc), np.array([3], np.intc))
    with pytest.raises(TypeError, match="mask must be a bool or uint8"):
        base._run(x, np.ones((4, 2)), np.zeros((4, 2), np.float32))
    assert base._restore(b"\0" * 100) != 0 and base._lanes == 2  # refused: left as it was
    with pytest.raises(RuntimeError, match="veltrane_bank_get failed"):
        base._lane_snapshot(2)


def test_the_compiled_base_refuses_calls_while_a_block_runs_without_the_gil():
    """Around the package's lock: while one thread's block runs with the GIL
    let go, every call of another thread on the bank is refused as in use
    or done whole; nothing is lost or changed meanwhile."""
    veltrane.StreamBank("veltrane", 1, 5)  # the engine loaded
    base = veltrane._native.ext.BankBase()
    base._make(2, np.full(4000, 10, np.intc))
    block = np.ones((500, 4000), np.float32)
    out = np.empty_like(block)
    done, pushed, other = threading.Event(), [0], []
    row = np.ones(4000)
    copy_to = veltrane._native.ext.BankBase()

    def push():
        base._push(row, None, None, False)
        pushed[0] += 1

    calls = (push, base._snapshot, base._lanes_info, lambda: copy_to._copy_bank(base),
             lambda: base._rebuild(np.arange(4000, dtype=np.intc), np.full(4000, 10, np.intc)))

    def poke():
        while not done.is_set():
            for call in calls:
                try:
                    call()
                except RuntimeError as e:
                    if "in use by another thread" not in str(e):
                        other.append(e)
                except Exception as e:  # noqa: BLE001 - reported below
                    other.append(e)

    t = threading.Thread(target=poke)
    t.start()
    for _ in range(20):
        base._run(block, None, out)
    done.set()
    t.join()
    assert not other
    assert base._lanes_info()[1].tolist() == [20 * 500 + pushed[0]] * 4000
