"""Finding and loading VeltraneEngine (the batch library), and its contexts.

The engine is looked for at $VELTRANE_ENGINE_LIBRARY, then next to
$VELTRANE_LIBRARY (an installed prefix holds both), then next to this
package (where pip puts it), then on the system's library path.

A context holds worker threads that live across calls.  The functions of
the package use, unless given another, one default context per thread
count, made on first use (threads=None: one thread per processor online)
and kept for the life of the process; a child made by fork() makes its own
(the parent's workers are not in it).
"""

import ctypes
import ctypes.util
import os
import sys
import threading

from . import _native
from ._library import load_first

ENGINE_ENV_VAR = "VELTRANE_ENGINE_LIBRARY"
_LIBRARY_ENV_VAR = "VELTRANE_LIBRARY"

if sys.platform == "win32":
    _NAMES = ("VeltraneEngine.dll", "libVeltraneEngine.dll")
elif sys.platform == "darwin":
    _NAMES = ("libVeltraneEngine.dylib", "libVeltraneEngine.0.dylib")
else:
    _NAMES = ("libVeltraneEngine.so", "libVeltraneEngine.so.0")

# The library's filter and kernel numbers (veltrane_engine.h; stable).
FILTERS = {"Veltrane": 1, "SuperSmoother": 2, "HighPass": 3, "BandPass": 4}
KERNELS = {"auto": 0, "scalar": 1, "sse2": 2, "avx2": 3, "avx512": 4, "simd128": 5}


class EngineError(RuntimeError):
    """A batch call or a context failed in the library; `code` is its
    return code, the message the library's own sentence for it."""

    def __init__(self, what, code):
        super().__init__(f"{what}: {error_string(code)}")
        self.code = code


def candidates(environ=None, find_library=ctypes.util.find_library):
    """The places to try for the engine, in order: (description, path or
    name) pairs."""
    environ = os.environ if environ is None else environ
    here = os.path.dirname(os.path.abspath(__file__))
    places = [("$" + ENGINE_ENV_VAR, environ.get(ENGINE_ENV_VAR) or None)]
    beside = environ.get(_LIBRARY_ENV_VAR)
    if beside:
        places += [("next to $" + _LIBRARY_ENV_VAR,
                    os.path.join(os.path.dirname(os.path.abspath(beside)), name))
                   for name in _NAMES]
    places += [("next to the package", os.path.join(here, name)) for name in _NAMES]
    places.append(("system library path", find_library("VeltraneEngine")))
    return places


def load(environ=None, find_library=ctypes.util.find_library, loader=ctypes.CDLL):
    """Loads the engine from the first place that works, or raises
    LibraryNotFoundError saying what was tried and why each failed."""
    return _declare(load_first(candidates(environ, find_library), "VeltraneEngine",
                               f"Set {ENGINE_ENV_VAR} to the path of libVeltraneEngine.so "
                               f"(or VeltraneEngine.dll).", loader))


def _declare(lib):
    ptr, i32, diff = ctypes.c_void_p, ctypes.c_int, ctypes.c_ssize_t
    signatures = {
        "veltrane_context_create": ((i32,), ptr),
        "veltrane_context_destroy": ((ptr,), None),
        "veltrane_context_threads": ((ptr,), i32),
        "veltrane_context_set_kernel": ((ptr, i32), i32),
        "veltrane_context_kernel": ((ptr,), i32),
        "veltrane_kernel_name": ((i32,), ctypes.c_char_p),
        "veltrane_error_string": ((i32,), ctypes.c_char_p),
        "veltrane_state_size": ((), ctypes.c_size_t),
        "veltrane_snapshot_size": ((), ctypes.c_size_t),
        "veltrane_filter_grid": ((ptr, i32, ptr, diff, diff, ptr, i32, i32, i32,
                                  ptr, diff, diff, diff), i32),
    }
    for name, (args, result) in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result
    return lib


_lock = threading.Lock()
_lib = None


def engine():
    """The loaded engine, loaded on first use."""
    global _lib
    with _lock:
        if _lib is None:
            lib = load()
            _native.bind_engine(lib)
            _lib = lib
        return _lib


def error_string(code):
    return engine().veltrane_error_string(code).decode("utf-8", "replace")


# This process's id, as contexts record it (os.getpid() is a system call:
# this is read on every call instead).
_pid = os.getpid()


class Context:
    """Worker threads for the batch calls, kept across calls.

        with veltrane.Context(threads=4, kernel="sse2") as ctx:
            veltrane.veltrane(closes, range(5, 201), context=ctx)

    threads: up to that many threads a call (the caller's and threads - 1
    workers); None: one per processor online.  kernel: "auto" (the fastest
    the CPU has), "scalar", "sse2", "avx2" or "avx512"; all give the same
    bits.  A kernel the CPU lacks is a ValueError ("simd128", the
    WebAssembly module's, always).  A context serves one
    call at a time (calls from several Python threads take turns); close()
    (or the end of a with block) waits for the calls running on it, from
    any thread, then stops the workers.  A call begun once close() has begun
    raises ValueError ("the context is closed"); close() again does
    nothing more.  A context is not copied or pickled (make another).
    """

    def __init__(self, threads=None, kernel="auto"):
        if "_cond" in self.__dict__:
            # Made anew, it would lose count of the calls running on it.
            raise TypeError("a veltrane.Context is made once: make another Context")
        # First, so that close() (from __del__ too) works on a context
        # whose making failed below.
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)  # close() waits on it
        self._calls = 0      # calls running on the handle now
        self._open = False   # new calls may start
        self._handle = None
        self._pid = _pid
        if threads is not None:
            threads = _threads(threads)
        if kernel not in KERNELS:
            raise ValueError(f"kernel must be one of {', '.join(map(repr, KERNELS))}, "
                             f"not {kernel!r}")
        lib = engine()
        handle = lib.veltrane_context_create(0 if threads is None else threads)
        if not handle:
            raise RuntimeError("cannot create a context: its worker threads did not start, "
                               "or $VELTRANE_KERNEL names an unknown kernel or one this CPU "
                               "lacks")
        # "auto" leaves the kernel as made: the CPU's fastest, or the one
        # $VELTRANE_KERNEL names.
        if kernel != "auto":
            code = lib.veltrane_context_set_kernel(handle, KERNELS[kernel])
            if code != 0:
                lib.veltrane_context_destroy(handle)
                raise ValueError(f"kernel {kernel!r}: {error_string(code)}")
        self._handle = handle
        self._open = True

    def _check_process(self):
        # Before any lock: one copied by fork() may have been held by a
        # thread of the parent that does not exist in this process.
        if self._pid != _pid:
            raise ValueError("the context was made in another process (before a fork); "
                             "make a new one in this process")

    def _use(self):
        """The handle for one call, held until the with block ends:

            with ctx._use() as handle:
                lib.veltrane_filter_grid(handle, ...)

        close() waits for every such block to end before it destroys the
        context.  Blocks on one context may run at once in several threads
        (the library makes their calls take turns); each costs two turns
        of the context's own lock, no more."""
        return _Use(self)

    @property
    def handle(self):
        """The library's context pointer.  It is freed by close(), which
        waits for the package's calls only: a caller passing it to the
        library itself must not close the context meanwhile."""
        self._check_process()
        if not self._open:
            raise ValueError("the context is closed")
        return self._handle

    @property
    def threads(self):
        """Threads a call may use."""
        with self._use() as handle:
            return engine().veltrane_context_threads(handle)

    @property
    def kernel(self):
        """The kernel the calls use: "scalar", "sse2", "avx2" or "avx512"."""
        lib = engine()
        with self._use() as handle:
            return lib.veltrane_kernel_name(lib.veltrane_context_kernel(handle)).decode()

    def close(self):
        """Refuses new calls, waits for those running (in other threads),
        then stops the workers and frees the context.  Once any close()
        has returned, the context is freed."""
        # A context copied by fork() has no workers to stop in this process.
        if self._pid != _pid:
            self._open, self._handle = False, None
            return
        with self._cond:
            self._open = False
            while self._calls:
                self._cond.wait()
            # Freed with the lock held: a second close() from another
            # thread returns only once it is done, and a call that starts
            # meanwhile waits for the lock, then finds the context closed.
            # The workers it joins are idle: no call runs.
            handle, self._handle = self._handle, None
            if handle:
                engine().veltrane_context_destroy(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __reduce_ex__(self, protocol):
        # A copy would hold the same workers and free them a second time.
        raise TypeError("a veltrane.Context cannot be copied or pickled (its worker "
                        "threads belong to it): make another Context")

    def __del__(self):
        # No call runs here: each holds a reference to its context.
        try:
            self.close()
        except Exception:
            pass


class _Use:
    """One call's hold on a context (Context._use): counted on entering
    the with block, so that nothing can come between the count and the
    block that undoes it."""

    __slots__ = ("_ctx",)

    def __init__(self, ctx):
        self._ctx = ctx

    def __enter__(self):
        ctx = self._ctx
        ctx._check_process()
        with ctx._lock:
            if not ctx._open:
                raise ValueError("the context is closed")
            ctx._calls += 1
            return ctx._handle

    def __exit__(self, *exc):
        ctx = self._ctx
        with ctx._lock:
            ctx._calls -= 1
            if ctx._calls == 0:
                ctx._cond.notify_all()


def _threads(value):
    import operator
    if isinstance(value, bool):
        raise TypeError("threads must be an integer, not a bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"threads must be an integer, not {type(value).__name__}") from None
    if not 1 <= n <= 4096:
        raise ValueError(f"threads = {n}: give 1 to 4096 threads, or None for one per "
                         f"processor")
    return n


_defaults = {}
_defaults_lock = threading.Lock()


def default_context(threads=None):
    """The package's context for `threads` threads a call (None: one per
    processor), made on first use and kept."""
    if threads is not None:
        threads = _threads(threads)
    with _defaults_lock:
        ctx = _defaults.get(threads)
        if ctx is None:
            ctx = _defaults[threads] = _Default(threads)
            if threads is None:
                # The compiled module's DataFrame path runs on it too.
                _native.ext.configure("default_context", ctx._handle)
        return ctx


class _Default(Context):
    # Kept for the life of the process, shared by every call that gives no
    # context: never closed (a call in another thread may start at any
    # time), never destroyed, even when a child made by fork() drops it.
    def close(self):
        raise ValueError("the package's own contexts (threads=) live as long as the "
                         "process and cannot be closed; make a veltrane.Context to close")

    def __del__(self):
        pass


def _forget_defaults():
    # In a child made by fork() the parent's workers do not exist: its
    # contexts are dropped (not destroyed) and new ones made on first use.
    # The locks are made anew, as another thread may have held one at the
    # fork.
    global _defaults_lock, _lock, _pid
    _pid = os.getpid()
    _defaults.clear()
    _native.ext.configure("default_context", None)
    _defaults_lock = threading.Lock()
    _lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_defaults)
