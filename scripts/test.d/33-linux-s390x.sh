# s390x Linux, big-endian: cross build with gcc (the linux-s390x preset),
# the whole test suite and the battery run under qemu-user by CTest
# (without the MPFR tests: no MPFR of the target).
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset linux-s390x -B build-tests/linux-s390x
cmake --build build-tests/linux-s390x -j "$jobs"
ctest --test-dir build-tests/linux-s390x --output-on-failure -j "$jobs"
