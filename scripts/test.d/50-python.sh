# The Python package: builds the shared libraries (the four exports and the
# batch engine), runs pytest against them with Debian's interpreter
# (test_install.py also pip-installs the package into throwaway venvs, with
# the libraries it builds itself, and runs it with none of the variables
# below; test_dask.py starts a local Dask cluster of worker processes), and
# checks that the picture script runs.
set -euo pipefail
build=build-tests/python
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF \
    -DVELTRANE_BUILD_EXAMPLES=OFF -DVELTRANE_BUILD_TOOLS=OFF
cmake --build "$build" -j "$(nproc)" --target Veltrane VeltraneEngine
VELTRANE_LIBRARY=$(ls "$PWD/$build"/libVeltrane.so)
VELTRANE_ENGINE_LIBRARY=$(ls "$PWD/$build"/src/engine/libVeltraneEngine.so)
export VELTRANE_LIBRARY VELTRANE_ENGINE_LIBRARY
export PYTHONPATH=$PWD/python
export PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

# The picture script runs and writes both pictures (into a scratch folder;
# the committed ones are in docs/).
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
/usr/bin/python3 docs/make_pictures.py "$pictures"
test -s "$pictures/filters.png" && test -s "$pictures/response.png"
echo "pictures: ok"
