# The 32-bit Windows DLL: cross build with MinGW-w64 (the windows-i686
# preset), its interface and code checked, the test suite and a Windows
# host program run under Wine, by CTest.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset windows-i686 -B build-tests/windows
cmake --build build-tests/windows -j "$jobs"
ctest --test-dir build-tests/windows --output-on-failure -j "$jobs"
