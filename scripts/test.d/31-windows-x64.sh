# The 64-bit Windows DLL: cross build with MinGW-w64 x86_64 (the windows-x64
# preset), its interface and code checked, the test suite, the battery and
# the Windows host program run under Wine (wine64), by CTest.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset windows-x64 -B build-tests/windows-x64
cmake --build build-tests/windows-x64 -j "$jobs"
# Wine itself has been seen to crash at the exit of a test program that had
# passed (once, in a parallel run, not again in 60 serial runs): a test gets
# a second run, and one that fails twice fails the stage.
ctest --repeat until-pass:2 --test-dir build-tests/windows-x64 --output-on-failure -j "$jobs"
