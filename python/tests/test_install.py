"""pip installs the package, with the shared library built into it: from a
throwaway venv the package imports and filters in any directory, with no
$VELTRANE_LIBRARY, $VELTRANE_ENGINE_LIBRARY and no PYTHONPATH, and the
source tree is left as it was.

These build the library and run pip (seconds each): -m "not install"
leaves them out."""

import base64
import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import pytest

from reference import SERIES, expected, same_bits

pytestmark = pytest.mark.install

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(PYTHON_DIR)

# Run by the venv's interpreter in an empty directory: filters a reference
# series read as bits from stdin, at once and pushed through a Stream, and
# says where the package and libraries are.
FILTER = """
import json, sys
import numpy as np
import veltrane
from veltrane import _engine, _library
x = np.array(json.load(sys.stdin), dtype=np.uint32).view(np.float32)
s = veltrane.Stream("band_pass", 48, 10)
pushed = np.array([s.push(v) for v in x], dtype=np.float32)
block = veltrane.band_pass(np.stack([x, x], axis=1), [(48, 10)])
print(json.dumps({"package": veltrane.__file__, "library": _library.library()._name,
                  "engine": _engine.engine()._name,
                  "bits": veltrane.band_pass(x, 48, 10).view(np.uint32).tolist(),
                  "pushed": pushed.view(np.uint32).tolist(),
                  "block": block[0].view(np.uint32).T.tolist()}))
"""

# The platform tags this interpreter installs, by pip's own reckoning.
TAGS = """
from pip._vendor.packaging import tags
print("\\n".join(str(t) for t in tags.sys_tags()))
"""


def clean_environment():
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VELTRANE_LIBRARY", "VELTRANE_ENGINE_LIBRARY")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, env=clean_environment(),
                            **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def tree_state():
    """The checkout's untracked and ignored entries (bytecode aside), or
    None outside a git checkout."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--ignored=matching"],
                             capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return sorted(line for line in out.splitlines() if "__pycache__" not in line)


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A venv of this interpreter that sees its site packages (numpy)."""
    path = tmp_path_factory.mktemp("venv") / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(path)])
    return path


def pip_install(venv, target, cwd):
    # --no-index: no package index is needed, and none is asked.
    run([str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "--no-index",
         "--no-cache-dir", "--force-reinstall", "--no-deps", str(target)], cwd=cwd)


def check_installed(venv, elsewhere):
    """The installed package filters the reference series from elsewhere
    with its own copy of the library; its RECORD is right."""
    python = str(venv / "bin" / "python")
    got = json.loads(run([python, "-c", FILTER], cwd=elsewhere,
                         input=json.dumps(SERIES["close"].tolist())))
    package = os.path.dirname(got["package"])
    assert package.startswith(str(venv))
    assert got["library"] == os.path.join(package, "libVeltrane.so")
    assert got["engine"] == os.path.join(package, "libVeltraneEngine.so")
    want = expected("BandPass", [48, 10], "close")
    for bits in [got["bits"], got["pushed"]] + got["block"]:
        assert same_bits(np.array(bits, dtype=np.uint32).view(np.float32), want)

    site = os.path.dirname(package)
    dist_info = os.path.join(site, "veltrane-0.1.0.dist-info")
    with open(os.path.join(dist_info, "RECORD")) as f:
        record = [line.rsplit(",", 2) for line in f.read().splitlines()]
    listed = {path for path, _, _ in record}
    assert {"veltrane/__init__.py", "veltrane/stream.py", "veltrane/libVeltrane.so",
            "veltrane/libVeltraneEngine.so"} <= listed
    for path, digest, size in record:
        if digest and not path.endswith(("INSTALLER", "REQUESTED", "direct_url.json")):
            with open(os.path.join(site, path), "rb") as f:
                data = f.read()
            sha = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            assert (digest, int(size)) == ("sha256=" + sha.decode(), len(data)), path

    # MIT, as an SPDX expression, with the project's licence text beside it.
    with open(os.path.join(dist_info, "METADATA")) as f:
        metadata = f.read().splitlines()
    assert "License-Expression: MIT" in metadata and "License-File: LICENSE" in metadata
    with open(os.path.join(dist_info, "licenses", "LICENSE"), "rb") as f, \
            open(os.path.join(ROOT, "LICENSE"), "rb") as g:
        assert f.read() == g.read()

    # Tagged for this interpreter, its ABI and this platform (the wheel holds
    # a compiled module), not "any"; the module is in the RECORD.
    with open(os.path.join(dist_info, "WHEEL")) as f:
        tags = [line.split(": ", 1)[1] for line in f.read().splitlines()
                if line.startswith("Tag: ")]
    interpreter, abi, platform = tags[0].split("-")
    version = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    assert len(tags) == 1 and interpreter == version and abi.startswith(version)
    assert platform != "any"
    assert tags[0] in run([python, "-c", TAGS]).split()
    assert any(path.startswith("veltrane/_veltrane.") for path in listed)


def test_pip_install_of_the_directory(venv, tmp_path):
    before = tree_state()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    pip_install(venv, PYTHON_DIR, cwd=elsewhere)
    check_installed(venv, elsewhere)
    assert tree_state() == before


def test_pip_install_of_an_sdist(venv, tmp_path):
    # The sdist carries the library's sources: pip builds it away from the tree.
    before = tree_state()
    sdist = run([sys.executable, "-B", "-c",
                 "import sys, build_backend; print(build_backend.build_sdist(sys.argv[1]))",
                 str(tmp_path)], cwd=PYTHON_DIR).strip()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    pip_install(venv, tmp_path / sdist, cwd=elsewhere)
    check_installed(venv, elsewhere)
    assert tree_state() == before
