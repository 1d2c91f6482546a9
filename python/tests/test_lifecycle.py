"""Objects that hold the library's memory, used from several threads: a
context closed while calls run on it waits for them, later calls are
refused with "the context is closed", nothing is freed twice; a stream's
state outlives its block.  Run with the libraries built with
AddressSanitizer, a call on freed memory stops the run."""

import concurrent.futures
import copy
import gc
import multiprocessing
import pickle
import threading

import numpy as np
import pytest

import veltrane
from veltrane import _engine
from reference import SERIES, expected, f32, same_bits

CLOSE = f32(SERIES["close"])
# Wide enough for the engine to hand work to its workers: the daily closes
# side by side, so each column's expected bits are the table's.
WIDE = np.asfortranarray(np.repeat(CLOSE[:, None], 16, axis=1))
WANT = expected("Veltrane", [20], "close")


def outcome(call):
    """True for the table's bits, "closed" for the documented refusal."""
    try:
        y = call()
    except ValueError as e:
        assert str(e) == "the context is closed"
        return "closed"
    assert all(same_bits(y[:, j], WANT) for j in range(y.shape[1]))
    return True


def test_close_while_other_threads_call():
    # Four threads call on the context until it is closed under them (each
    # call's result checked), the close coming once calls are running.
    outcomes = []
    for _ in range(8):
        ctx = veltrane.Context(threads=3)
        running = threading.Semaphore(0)

        def calls():
            seen = []
            while not seen or seen[-1] is True:
                seen.append(outcome(lambda: veltrane.veltrane(WIDE, 20, context=ctx)))
                running.release()
            return seen

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            jobs = [pool.submit(calls) for _ in range(4)]
            try:
                for _ in range(6):
                    assert running.acquire(timeout=60)
            finally:
                ctx.close()
            for job in jobs:
                outcomes += job.result()
        assert outcome(lambda: veltrane.veltrane(WIDE, 20, context=ctx)) == "closed"
    assert set(outcomes) == {True, "closed"}


def test_close_waits_for_a_call_in_flight():
    ctx = veltrane.Context(threads=2)
    hold = ctx._use()  # as a call does while the library runs
    closer = threading.Thread(target=ctx.close)
    with hold as handle:
        assert handle
        closer.start()
        closer.join(0.5)
        assert closer.is_alive()  # waiting for the call
        with pytest.raises(ValueError, match="^the context is closed$"):
            veltrane.veltrane(WIDE, 20, context=ctx)  # refused meanwhile
    closer.join(60)
    assert not closer.is_alive()
    for use in (lambda: ctx.threads, lambda: ctx.kernel, lambda: ctx.handle,
                lambda: veltrane.veltrane(CLOSE, 20, context=ctx),  # needs no threads
                lambda: veltrane.veltrane(CLOSE, [20, 30], context=ctx)):
        with pytest.raises(ValueError, match="^the context is closed$"):
            use()


def test_close_twice_and_from_many_threads_at_once():
    for _ in range(4):
        ctx = veltrane.Context(threads=2)
        go = threading.Barrier(6)

        def close():
            go.wait()
            ctx.close()

        threads = [threading.Thread(target=close) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        ctx.close()
        with ctx:
            pass
        del ctx
        gc.collect()  # __del__ closes once more


def test_contexts_are_not_copied_nor_made_again_and_failed_ones_free_nothing():
    ctx = veltrane.Context(threads=2)
    for dup in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot be copied or pickled"):
            dup(ctx)
    with pytest.raises(TypeError, match="made once"):
        ctx.__init__(threads=3)  # would lose count of its calls
    assert ctx.threads == 2
    ctx.close()
    for bad in (dict(threads=0), dict(threads="2"), dict(kernel="sse4")):
        with pytest.raises((TypeError, ValueError)):
            veltrane.Context(**bad)
    gc.collect()  # the half-made contexts' __del__


def test_the_package_contexts_cannot_be_closed():
    shared = _engine.default_context(2)
    with pytest.raises(ValueError, match="cannot be closed"):
        shared.close()
    assert same_bits(veltrane.veltrane(WIDE, 20, threads=2)[:, 3], WANT)


def _child(ctx, queue):
    # The parent held the context's count when it forked: the child must
    # neither wait for it nor free the parent's workers.
    try:
        veltrane.veltrane(WIDE, 20, context=ctx)
        said = "accepted"
    except ValueError as e:
        said = str(e)
    ctx.close()
    queue.put(said)


def test_a_forked_child_leaves_the_parents_context_alone():
    ctx = veltrane.Context(threads=2)
    fork = multiprocessing.get_context("fork")
    queue = fork.Queue()
    with ctx._use():
        child = fork.Process(target=_child, args=(ctx, queue))
        child.start()
        said = queue.get(timeout=60)
        child.join(60)
    assert child.exitcode == 0
    assert "another process" in said
    assert same_bits(veltrane.veltrane(WIDE, 20, context=ctx)[:, 0], WANT)
    ctx.close()


def test_a_stream_keeps_its_state_through_a_block():
    # Another thread making the stream anew while its block runs (the GIL
    # let go) must not free the state the library is writing.
    x = np.tile(CLOSE, 200)
    s = veltrane.Stream("veltrane", 20)
    runner = threading.Thread(target=lambda: [s.run(x) for _ in range(5)])
    runner.start()
    while runner.is_alive():
        s.__init__("veltrane", 20)
    runner.join()
    s.__init__("veltrane", 20)
    assert same_bits(s.run(CLOSE), WANT)
