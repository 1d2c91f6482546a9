# The 64-bit Windows DLL: cross build with MinGW-w64 x86_64 (the windows-x64
# preset), its interface and code checked, the test suite, the battery and
# the Windows host program run under Wine (wine64), by CTest.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset windows-x64 -B build-tests/windows-x64
cmake --build build-tests/windows-x64 -j "$jobs"
ctest --test-dir build-tests/windows-x64 --output-on-failure -j "$jobs"
