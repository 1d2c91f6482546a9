"""The package's build backend (PEP 517): builds libVeltrane,
libVeltraneEngine and the package's compiled module (veltrane._veltrane,
over CPython's and numpy's C APIs) with CMake and puts them inside the
wheel, using nothing but the standard library.

pip runs it from this directory (pyproject.toml names it with
`backend-path`), so `pip install ./python` needs no download: there is no
build dependency to fetch.  Everything is built in a temporary directory;
the source tree is only read.

The wheel holds the Python package, the shared libraries and the compiled
module, built for the interpreter running this backend (its headers are
needed: Debian's python3-dev), so it is tagged for that interpreter, its
ABI and this platform: cp311-cp311-linux_x86_64, say.

The library's sources are those of the project around this directory (its
CMakeLists.txt is in the parent directory), or, in an unpacked sdist, the
copy of them under native/.
"""

import base64
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

try:
    import tomllib
except ImportError:  # Python < 3.11: get_requires_for_build_* asks for tomli
    tomllib = None

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "veltrane"

# What an sdist carries of the project to build the library (configured with
# its tests, tools and examples off, which then need no other directory).
NATIVE = ("CMakeLists.txt", "cmake", "include", "src")

# The shared libraries the package holds: their CMake targets.
TARGETS = ("Veltrane", "VeltraneEngine")
# The compiled module: its CMake target and file name (with this
# interpreter's suffix, e.g. _veltrane.cpython-311-x86_64-linux-gnu.so).
MODULE_TARGET = "veltrane_python"
MODULE_FILE = "_veltrane" + sysconfig.get_config_var("EXT_SUFFIX")

# The licence text: the project's, beside this directory, or at the top of
# an unpacked sdist.  Wheels carry it as <dist-info>/licenses/LICENSE.
LICENSE = "LICENSE"


def _library_file(target):
    """A target's file name, by platform: the name CMake gives it and the
    one _library.py looks for next to the package."""
    if sys.platform == "win32":
        return f"{target}.dll"
    if sys.platform == "darwin":
        return f"lib{target}.dylib"
    return f"lib{target}.so"


# --- project metadata --------------------------------------------------------

def _project():
    global tomllib
    if tomllib is None:
        import tomli as tomllib
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _name_version():
    p = _project()
    return p["name"], p["version"]


def _metadata():
    """The core metadata (METADATA / PKG-INFO) from pyproject's [project];
    version 2.4 for the licence as an SPDX expression and its file."""
    p = _project()
    lines = ["Metadata-Version: 2.4", f"Name: {p['name']}", f"Version: {p['version']}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "license" in p:
        lines += [f"License-Expression: {p['license']}", f"License-File: {LICENSE}"]
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in p.get("dependencies", [])]
    for extra, deps in p.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {d}; extra == "{extra}"' for d in deps]
    return "\n".join(lines) + "\n"


def _platform_tag():
    """This interpreter's platform tag, as pip computes it for a wheel built
    here: sysconfig's platform with '-' and '.' as '_' (linux_x86_64,
    win_amd64, macosx_11_0_arm64), except that a 32-bit interpreter on a
    64-bit Linux kernel is linux_i686."""
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_").replace(" ", "_")
    if plat == "linux_x86_64" and sys.maxsize <= 2 ** 32:
        plat = "linux_i686"
    return plat


def _tag():
    """This interpreter's tag: cp311-cp311-<platform> for CPython 3.11
    (the ABI from its extension suffix: cp311d for a debug build)."""
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    soabi = sysconfig.get_config_var("SOABI") or ""
    parts = soabi.split("-")
    abi = f"cp{parts[1]}" if len(parts) > 1 and parts[0] == "cpython" else f"cp{version}"
    return f"cp{version}-{abi}-{_platform_tag()}"


def _wheel_file():
    return ("Wheel-Version: 1.0\n"
            "Generator: veltrane build_backend\n"
            "Root-Is-Purelib: false\n"
            f"Tag: {_tag()}\n")


def _license_path():
    for path in (os.path.join(HERE, LICENSE), os.path.join(os.path.dirname(HERE), LICENSE)):
        if os.path.isfile(path):
            return path
    raise RuntimeError(f"cannot find the licence: no {LICENSE} in {HERE} "
                       f"nor in {os.path.dirname(HERE)}")


# --- building the library ----------------------------------------------------

def _native_root():
    for root in (os.path.join(HERE, "native"), os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "CMakeLists.txt")) and \
                os.path.isfile(os.path.join(root, "include", "veltrane.h")):
            return root
    raise RuntimeError(f"cannot find the Veltrane sources: no CMakeLists.txt in "
                       f"{os.path.join(HERE, 'native')} nor in {os.path.dirname(HERE)}")


def _run(command):
    print("+ " + " ".join(command), file=sys.stderr, flush=True)
    # CMake's own output goes to stderr too: stdout belongs to the caller.
    subprocess.run(command, check=True, stdout=sys.stderr)


def _numpy_include():
    """numpy's C headers, for the compiled module: those of the numpy this
    interpreter imports, or, in pip's isolated build (which hides the site
    packages the wheel will run with), of the one it imports in isolated
    mode (-I: no PYTHONPATH, the interpreter's own site packages)."""
    try:
        import numpy
        return numpy.get_include()
    except ImportError:
        pass
    try:
        found = subprocess.run([sys.executable, "-I", "-c",
                                "import numpy; print(numpy.get_include())"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        found = ""
    if not found:
        raise RuntimeError("building veltrane needs numpy (its C headers) for this "
                           "interpreter (Debian: apt-get install python3-numpy)")
    return found


def _build_libraries(build_dir):
    """Builds the shared libraries in build_dir; returns {file name: path}."""
    cmake = os.environ.get("CMAKE") or shutil.which("cmake")
    if not cmake:
        raise RuntimeError("building veltrane needs CMake (3.17 or later), a C++17 "
                           "compiler on PATH and the Python headers (Debian: apt-get install "
                           "cmake g++ python3-dev)")
    _run([cmake, "-S", _native_root(), "-B", build_dir,
          "-DCMAKE_BUILD_TYPE=Release",
          "-DVELTRANE_BUILD_TESTS=OFF",
          "-DVELTRANE_BUILD_TOOLS=OFF",
          "-DVELTRANE_BUILD_EXAMPLES=OFF",
          "-DVELTRANE_BUILD_PYTHON=ON",
          f"-DPython3_EXECUTABLE={sys.executable}",
          f"-DPython3_NumPy_INCLUDE_DIR={_numpy_include()}"])
    build = [cmake, "--build", build_dir, "--target", *TARGETS, MODULE_TARGET,
             "--config", "Release"]
    if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        build += ["--parallel", str(os.cpu_count() or 1)]
    _run(build)
    # Each real file (libVeltrane.so is a link to the versioned name),
    # wherever in the build directory its target puts it.
    found = {}
    names = [*map(_library_file, TARGETS), MODULE_FILE]
    for dirpath, dirnames, filenames in os.walk(build_dir):
        dirnames.sort()
        for name in names:
            if name in filenames and name not in found:
                found[name] = os.path.realpath(os.path.join(dirpath, name))
    for name in names:
        if name not in found:
            raise RuntimeError(f"CMake built no {name} in {build_dir}")
    return found


# --- archives ----------------------------------------------------------------

def _epoch():
    """Entry times for the archives, in seconds: $SOURCE_DATE_EPOCH when
    set, so that builds can be reproduced, else 1980-01-01 00:00 UTC
    (315532800, the zip format's earliest time)."""
    return max(int(os.environ.get("SOURCE_DATE_EPOCH") or 0), 315532800)


def _package_files():
    """(path in the wheel, path on disk) of the package's Python files."""
    src = os.path.join(HERE, PACKAGE)
    return [(f"{PACKAGE}/{name}", os.path.join(src, name))
            for name in sorted(os.listdir(src)) if name.endswith(".py")]


class _Wheel:
    """A wheel being written: entries, then the RECORD of them all."""

    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.record = []
        self.when = time.gmtime(_epoch())[:6]

    def add(self, arcname, data, executable=False):
        info = zipfile.ZipInfo(arcname, self.when)
        info.external_attr = (0o100755 if executable else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        self.record.append(f"{arcname},sha256={digest.decode()},{len(data)}")

    def close(self, dist_info):
        record = f"{dist_info}/RECORD"
        self.record.append(f"{record},,")
        info = zipfile.ZipInfo(record, self.when)
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, "\n".join(self.record) + "\n")
        self.zip.close()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# --- the PEP 517 hooks -------------------------------------------------------

def _toml_requires():
    return [] if tomllib is not None else ["tomli>=1.1"]


def get_requires_for_build_wheel(config_settings=None):
    return _toml_requires()


def get_requires_for_build_sdist(config_settings=None):
    return _toml_requires()


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version = _name_version()
    dist_info = f"{name}-{version}.dist-info"
    target = os.path.join(metadata_directory, dist_info)
    os.makedirs(target, exist_ok=True)
    for file, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(target, file), "w", encoding="utf-8") as f:
            f.write(text)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version = _name_version()
    dist_info = f"{name}-{version}.dist-info"
    filename = f"{name}-{version}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(prefix="veltrane-build-") as build_dir:
        libraries = _build_libraries(build_dir)
        os.makedirs(wheel_directory, exist_ok=True)
        wheel = _Wheel(os.path.join(wheel_directory, filename))
        for arcname, path in _package_files():
            wheel.add(arcname, _read(path))
        for name, path in libraries.items():
            wheel.add(f"{PACKAGE}/{name}", _read(path), executable=True)
        wheel.add(f"{dist_info}/METADATA", _metadata().encode())
        wheel.add(f"{dist_info}/licenses/{LICENSE}", _read(_license_path()))
        wheel.add(f"{dist_info}/WHEEL", _wheel_file().encode())
        wheel.close(dist_info)
    return filename


def build_sdist(sdist_directory, config_settings=None):
    """The Python sources, this backend, and the library's sources under
    native/: enough to build the wheel anywhere with CMake."""
    name, version = _name_version()
    base = f"{name}-{version}"
    root = _native_root()
    members = [("pyproject.toml", os.path.join(HERE, "pyproject.toml")),
               ("build_backend.py", os.path.join(HERE, "build_backend.py")),
               (LICENSE, _license_path())]
    members += _package_files()
    for top in NATIVE:
        path = os.path.join(root, top)
        if os.path.isfile(path):
            members.append((f"native/{top}", path))
            continue
        for dirpath, dirnames, filenames in os.walk(path):
            dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
            for file in sorted(filenames):
                if file.endswith(".pyc"):
                    continue
                full = os.path.join(dirpath, file)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                members.append((f"native/{rel}", full))
    filename = f"{base}.tar.gz"
    os.makedirs(sdist_directory, exist_ok=True)
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz",
                      format=tarfile.PAX_FORMAT) as tar:
        def add(arcname, data):
            info = tarfile.TarInfo(f"{base}/{arcname}")
            info.size, info.mtime, info.mode = len(data), _epoch(), 0o644
            tar.addfile(info, io.BytesIO(data))
        add("PKG-INFO", _metadata().encode())
        for arcname, path in members:
            add(arcname, _read(path))
    return filename
