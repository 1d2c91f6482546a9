# aarch64 Linux: cross build with gcc (the linux-aarch64 preset), the whole
# test suite and the battery run under qemu-user by CTest (without the
# MPFR tests: no MPFR of the target).
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset linux-aarch64 -B build-tests/linux-aarch64
cmake --build build-tests/linux-aarch64 -j "$jobs"
ctest --test-dir build-tests/linux-aarch64 --output-on-failure -j "$jobs"
