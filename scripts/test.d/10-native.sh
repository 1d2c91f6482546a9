# The library and its tests, native build, run by CTest.
set -euo pipefail
cmake -S . -B build-tests/native -DCMAKE_BUILD_TYPE=Release
cmake --build build-tests/native -j "$(nproc)"
ctest --test-dir build-tests/native --output-on-failure -j "$(nproc)"
