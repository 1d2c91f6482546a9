"""Finding and loading the Veltrane shared library."""

import ctypes
import ctypes.util
import os
import sys
import threading

from . import _native

ENV_VAR = "VELTRANE_LIBRARY"

# File names the library has on each platform, versioned or not.
if sys.platform == "win32":
    _NAMES = ("Veltrane.dll", "libVeltrane.dll")
elif sys.platform == "darwin":
    _NAMES = ("libVeltrane.dylib", "libVeltrane.0.dylib")
else:
    _NAMES = ("libVeltrane.so", "libVeltrane.so.0")


class LibraryNotFoundError(OSError):
    """The shared library could not be loaded from any of the places tried."""


def candidates(environ=None, find_library=ctypes.util.find_library):
    """The places to try, in order: (description, path or name) pairs.

    First the path in $VELTRANE_LIBRARY, the caller's explicit choice, then
    a copy next to this package, then whatever the system's library search
    finds.
    """
    environ = os.environ if environ is None else environ
    here = os.path.dirname(os.path.abspath(__file__))
    places = [("$" + ENV_VAR, environ.get(ENV_VAR) or None)]
    places += [("next to the package", os.path.join(here, name)) for name in _NAMES]
    found = find_library("Veltrane")
    places.append(("system library path", found))
    return places


def load(environ=None, find_library=ctypes.util.find_library, loader=ctypes.CDLL):
    """Loads the library from the first place that works, or raises
    LibraryNotFoundError saying what was tried and why each failed."""
    return _declare(load_first(candidates(environ, find_library), "Veltrane",
                               f"Set {ENV_VAR} to the path of libVeltrane.so (or Veltrane.dll).",
                               loader))


def load_first(places, name, hint, loader=ctypes.CDLL):
    """The library `name` loaded from the first of places ((description,
    path or None) pairs) that works, or LibraryNotFoundError listing each
    place tried and why it failed, then the hint."""
    tried = []
    for where, path in places:
        if path is None:
            tried.append(f"  {where}: not set" if where.startswith("$")
                         else f"  {where}: no lib{name} found")
            continue
        if os.path.isabs(path) and not os.path.exists(path):
            tried.append(f"  {where}: {path} (no such file)")
            continue
        try:
            return loader(path)
        except OSError as e:
            tried.append(f"  {where}: {path} ({e})")
    raise LibraryNotFoundError(
        f"cannot load the {name} shared library; tried:\n" + "\n".join(tried) + "\n" + hint)


def _declare(lib):
    series = ctypes.c_void_p
    i32 = ctypes.c_int32
    for name in ("Veltrane", "SuperSmoother", "HighPass"):
        fn = getattr(lib, name)
        fn.argtypes = (series, i32, i32, series)
        fn.restype = None
    lib.BandPass.argtypes = (series, i32, i32, i32, series)
    lib.BandPass.restype = None
    return lib


_lock = threading.Lock()
_lib = None


def library():
    """The loaded library, loaded on first use."""
    global _lib
    with _lock:
        if _lib is None:
            lib = load()
            _native.bind_library(lib)
            _lib = lib
        return _lib
