"""Finding and loading the Veltrane shared library."""

import ctypes
import ctypes.util
import os
import sys
import threading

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
    tried = []
    for where, path in candidates(environ, find_library):
        if path is None:
            tried.append(f"  {where}: not set" if where.startswith("$")
                         else f"  {where}: no libVeltrane found")
            continue
        if os.path.isabs(path) and not os.path.exists(path):
            tried.append(f"  {where}: {path} (no such file)")
            continue
        try:
            return _declare(loader(path))
        except OSError as e:
            tried.append(f"  {where}: {path} ({e})")
    raise LibraryNotFoundError(
        "cannot load the Veltrane shared library; tried:\n" + "\n".join(tried) +
        f"\nSet {ENV_VAR} to the path of libVeltrane.so (or Veltrane.dll).")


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
            _lib = load()
        return _lib


# --- VeltraneEngine, the programmers' library (live states) -----------------

ENGINE_ENV_VAR = "VELTRANE_ENGINE_LIBRARY"

if sys.platform == "win32":
    _ENGINE_NAMES = ("VeltraneEngine.dll", "libVeltraneEngine.dll")
elif sys.platform == "darwin":
    _ENGINE_NAMES = ("libVeltraneEngine.dylib", "libVeltraneEngine.0.dylib")
else:
    _ENGINE_NAMES = ("libVeltraneEngine.so", "libVeltraneEngine.so.0")


def engine_candidates(environ=None, find_library=ctypes.util.find_library):
    """The places to try for VeltraneEngine, in order: $VELTRANE_ENGINE_LIBRARY,
    then beside the file $VELTRANE_LIBRARY names (the same build), then next
    to this package, then the system's library search."""
    environ = os.environ if environ is None else environ
    here = os.path.dirname(os.path.abspath(__file__))
    places = [("$" + ENGINE_ENV_VAR, environ.get(ENGINE_ENV_VAR) or None)]
    host = environ.get(ENV_VAR)
    if host:
        places += [("next to $" + ENV_VAR, os.path.join(os.path.dirname(host), name))
                   for name in _ENGINE_NAMES]
    places += [("next to the package", os.path.join(here, name)) for name in _ENGINE_NAMES]
    places.append(("system library path", find_library("VeltraneEngine")))
    return places


def load_engine(environ=None, find_library=ctypes.util.find_library, loader=ctypes.CDLL):
    """Loads VeltraneEngine from the first place that works (its functions
    undeclared: each module declares those it calls), or raises
    LibraryNotFoundError saying what was tried and why each failed."""
    tried = []
    for where, path in engine_candidates(environ, find_library):
        if path is None:
            tried.append(f"  {where}: not set" if where.startswith("$")
                         else f"  {where}: no libVeltraneEngine found")
            continue
        if os.path.isabs(path) and not os.path.exists(path):
            tried.append(f"  {where}: {path} (no such file)")
            continue
        try:
            return loader(path)
        except OSError as e:
            tried.append(f"  {where}: {path} ({e})")
    raise LibraryNotFoundError(
        "cannot load the VeltraneEngine shared library; tried:\n" + "\n".join(tried) +
        f"\nSet {ENGINE_ENV_VAR} to the path of libVeltraneEngine.so (or VeltraneEngine.dll).")


_engine = None


def engine():
    """The loaded VeltraneEngine library, loaded on first use."""
    global _engine
    with _lock:
        if _engine is None:
            _engine = load_engine()
        return _engine
