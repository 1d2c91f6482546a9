# The Python package: builds the shared libraries (the four exports and the
# batch engine) and the package's compiled module (beside libVeltrane, where
# the package finds it from a source tree), runs pytest against them with
# Debian's interpreter
# (test_install.py also pip-installs the package into throwaway venvs, with
# the libraries it builds itself, and runs it with none of the variables
# below; test_dask.py starts a local Dask cluster of worker processes), runs
# them again on the libraries built with the sanitizers, and checks that the
# picture script runs.
set -euo pipefail
build=build-tests/python
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF \
    -DVELTRANE_BUILD_EXAMPLES=OFF -DVELTRANE_BUILD_TOOLS=OFF \
    -DVELTRANE_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build "$build" -j "$(nproc)" --target Veltrane VeltraneEngine veltrane_python
VELTRANE_LIBRARY=$(ls "$PWD/$build"/libVeltrane.so)
VELTRANE_ENGINE_LIBRARY=$(ls "$PWD/$build"/src/engine/libVeltraneEngine.so)
export VELTRANE_LIBRARY VELTRANE_ENGINE_LIBRARY
export PYTHONPATH=$PWD/python
export PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

# The same tests on the libraries and the compiled module built with
# AddressSanitizer and UndefinedBehaviorSanitizer (the flags of the
# sanitizer stage): a call on a freed context, a float* at an address of no
# whole sample, or the module writing astray, stops the run.  The interpreter is not built with them, so their runtimes are
# preloaded, AddressSanitizer's first; Python's own allocations at exit are
# no leaks of ours.  --capture=sys leaves the sanitizers' report on the
# terminal when a test stops the process.  test_install.py builds libraries
# of its own, without the sanitizers, and is left out.
asan="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
sanitized=build-tests/pyasan
cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_BUILD_TESTS=OFF \
    -DVELTRANE_BUILD_EXAMPLES=OFF -DVELTRANE_BUILD_TOOLS=OFF \
    -DCMAKE_C_FLAGS="$asan" -DCMAKE_CXX_FLAGS="$asan" \
    -DCMAKE_EXE_LINKER_FLAGS="$asan" -DCMAKE_SHARED_LINKER_FLAGS="$asan" \
    -DCMAKE_MODULE_LINKER_FLAGS="$asan" \
    -DVELTRANE_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build "$sanitized" -j "$(nproc)" --target Veltrane VeltraneEngine veltrane_python
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$sanitized/CMakeCache.txt")
VELTRANE_LIBRARY=$PWD/$sanitized/libVeltrane.so \
VELTRANE_ENGINE_LIBRARY=$PWD/$sanitized/src/engine/libVeltraneEngine.so \
LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys python/tests \
    --ignore=python/tests/test_install.py

# The picture script runs and writes both pictures (into a scratch folder;
# the committed ones are in docs/).
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
/usr/bin/python3 docs/make_pictures.py "$pictures"
test -s "$pictures/filters.png" && test -s "$pictures/response.png"
echo "pictures: ok"
