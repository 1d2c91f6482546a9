"""The package's compiled module, veltrane._veltrane, and what it is handed.

The module calls the libraries through the addresses of their functions,
handed to it here once _library and _engine have loaded them: the results
are those of the libraries they found ($VELTRANE_LIBRARY and
$VELTRANE_ENGINE_LIBRARY included), and a library that cannot be found is
reported as before, on first use.

An installed package holds the module beside its Python files.  Run from a
source tree (PYTHONPATH=python), it is looked for beside $VELTRANE_LIBRARY
and $VELTRANE_ENGINE_LIBRARY, where a CMake build with
-DVELTRANE_BUILD_PYTHON=ON puts it (the top of the build directory).
"""

import ctypes
import importlib.machinery
import importlib.util
import os
import sys

_NAME = "_veltrane"


def _load():
    try:
        from . import _veltrane
        return _veltrane
    except ImportError as e:
        first = e
    tried = []
    for var in ("VELTRANE_LIBRARY", "VELTRANE_ENGINE_LIBRARY"):
        path = os.environ.get(var)
        if not path:
            continue
        here = os.path.dirname(os.path.abspath(path))
        for folder in (here, os.path.dirname(os.path.dirname(here))):
            for suffix in importlib.machinery.EXTENSION_SUFFIXES:
                candidate = os.path.join(folder, _NAME + suffix)
                if candidate in tried or not os.path.isfile(candidate):
                    continue
                tried.append(candidate)
                found = importlib.util.spec_from_file_location(f"{__package__}.{_NAME}",
                                                              candidate)
                module = importlib.util.module_from_spec(found)
                found.loader.exec_module(module)
                sys.modules[found.name] = module
                return module
    raise ImportError(
        f"veltrane's compiled module {_NAME} is not installed beside the package ({first}), "
        f"nor found beside $VELTRANE_LIBRARY or $VELTRANE_ENGINE_LIBRARY: install the package "
        f"(pip install ./python), or build it with CMake (-DVELTRANE_BUILD_PYTHON=ON, "
        f"target veltrane_python) next to the library $VELTRANE_LIBRARY names")


ext = _load()
fast = ext.fast


def _address(fn):
    return ctypes.cast(fn, ctypes.c_void_p).value


def bind_library(lib):
    """Hands the module the four exports of the loaded libVeltrane."""
    ext.bind_exports(*(_address(getattr(lib, name))
                       for name in ("Veltrane", "SuperSmoother", "HighPass", "BandPass")))


ENGINE_FUNCTIONS = ("veltrane_state_init", "veltrane_state_reset", "veltrane_state_run",
                    "veltrane_state_snapshot", "veltrane_state_restore",
                    "veltrane_state_restore_expect", "veltrane_context_create",
                    "veltrane_filter_grid", "veltrane_context_destroy",
                    "veltrane_bank_size", "veltrane_bank_init", "veltrane_bank_push",
                    "veltrane_bank_run", "veltrane_bank_get", "veltrane_bank_put",
                    "veltrane_bank_snapshot_size", "veltrane_bank_snapshot",
                    "veltrane_bank_restore", "veltrane_bank_lanes", "veltrane_bank_filter")


def bind_engine(lib):
    """Hands the module the functions it calls of the loaded engine."""
    ext.bind_engine({name: _address(getattr(lib, name)) for name in ENGINE_FUNCTIONS})


_pandas_seen = False


def see_pandas():
    """Gives the module pandas' Series and DataFrame, once pandas is in
    use, for its fast paths (the package never imports pandas itself)."""
    global _pandas_seen
    if _pandas_seen:
        return
    pandas = sys.modules.get("pandas")
    if pandas is None:
        return
    ext.configure("series", pandas.Series)
    ext.configure("frame", pandas.DataFrame)
    _pandas_seen = True


def series_type_of(x):
    """Is x a pandas Series (pandas being in use: the package never imports
    it itself)?"""
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(x, pandas.Series)


def frame_type_of(x):
    """Is x a pandas DataFrame?"""
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(x, pandas.DataFrame)
