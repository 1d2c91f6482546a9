# The 32-bit Windows DLL: cross build with MinGW-w64 (the windows-i686
# preset), its interface and code checked, the test suite and a Windows
# host program run under Wine, by CTest.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset windows-i686 -B build-tests/windows
cmake --build build-tests/windows -j "$jobs"
# Wine itself has been seen to crash at the exit of a test program that had
# passed (once, in a parallel run, not again in 60 serial runs): a test gets
# a second run, and one that fails twice fails the stage.
ctest --repeat until-pass:2 --test-dir build-tests/windows --output-on-failure -j "$jobs"
