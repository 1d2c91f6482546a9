# Builds that forget -ffp-contract=off (VELTRANE_NO_CONTRACT_FLAG_TEST), on
# targets with fused multiply-add, where GCC then contracts wherever it can:
# every bit must stay the same, as the sources keep the exact code out of
# contraction's reach.
#   - x86-64-v3 with gcc: the whole test suite (MPFR's exp and cos
#     included, and VeltraneEngine's SSE2 and AVX2 batch kernels), the
#     battery, and both libraries' code without one FMA;
#   - x86-64-v3 with clang and -ffp-contract=fast: the battery and the
#     library's code;
#   - aarch64 with gcc, under qemu-user: the battery, the reference
#     vectors and the library's code.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

cmake --preset no-contract-x86-64-v3 -B build-tests/no-contract-x86-64-v3
cmake --build build-tests/no-contract-x86-64-v3 -j "$jobs"
ctest --test-dir build-tests/no-contract-x86-64-v3 --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake --preset no-contract-x86-64-v3 -B build-tests/no-contract-x86-64-v3-clang \
    -DCMAKE_CXX_FLAGS="-march=x86-64-v3 -ffp-contract=fast"
cmake --build build-tests/no-contract-x86-64-v3-clang -j "$jobs" --target battery
ctest --test-dir build-tests/no-contract-x86-64-v3-clang --output-on-failure \
    -R '^(battery|machine_code\.Veltrane)$'

cmake --preset no-contract-aarch64 -B build-tests/no-contract-aarch64
cmake --build build-tests/no-contract-aarch64 -j "$jobs" --target battery filter_tests
ctest --test-dir build-tests/no-contract-aarch64 --output-on-failure -j "$jobs" \
    -R '^(battery|machine_code\.Veltrane|Filters\..*)$'
