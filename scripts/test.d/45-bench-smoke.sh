# The benchmarks are built with the native tests (stage 10); here each runs
# once, briefly, to show that it works.  Timings from CI mean nothing: the
# figures of the pages are runs recorded in docs/figures/ (docs/testing.md).
set -euo pipefail
shopt -s nullglob
cmake --build build-tests/native -j "$(nproc)"
for bench in build-tests/native/bench/*_bench; do
    echo "--- ${bench##*/}"
    "$bench" --benchmark_min_time=0.001 >/dev/null
done
