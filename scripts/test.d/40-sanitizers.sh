# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the concurrency test and the batch engine's threads under
# ThreadSanitizer.  The sanitizer flags only
# add checks: veltrane_numeric still pins the arithmetic (no contraction, no
# fast-math), "undefined" leaves out float-divide-by-zero (period 0 divides
# by zero on purpose), and the bit-exact tests must pass unchanged.
set -euo pipefail

asan="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-tests/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$asan" -DCMAKE_CXX_FLAGS="$asan" \
    -DCMAKE_EXE_LINKER_FLAGS="$asan" -DCMAKE_SHARED_LINKER_FLAGS="$asan"
cmake --build build-tests/asan -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-tests/asan --output-on-failure -j "$(nproc)"

tsan="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tests/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
    -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan"
cmake --build build-tests/tsan -j "$(nproc)" --target concurrency_tests batch_tests state_tests pool_tests
TSAN_OPTIONS=halt_on_error=1 build-tests/tsan/tests/concurrency_tests
# The pool alone, with tickets that wrap every other job.
TSAN_OPTIONS=halt_on_error=1 build-tests/tsan/tests/pool_tests
# The batch engine's workers: calls handed to kept threads, on every kernel,
# and the kernel changed during calls (EngineThreads); ragged series of
# crowded bars, whose tasks go side by side through the stack.
TSAN_OPTIONS=halt_on_error=1 build-tests/tsan/tests/batch_tests \
    --gtest_filter='*Threads*:*Hostile*:*OneAnother*:*CrowdedBars*'
# One snapshot restored by many threads at once; banks whose calls share
# their tiles between the context's workers, on every kernel (crowded bars
# run side by side through the stack among them).
TSAN_OPTIONS=halt_on_error=1 build-tests/tsan/tests/state_tests \
    --gtest_filter='*Threads*:Kernels/Bank.BanksOfAnySize*:Kernels/Bank.BarsInTheSameCacheSets*:Kernels/Bank.RunsPastAChunk*'
