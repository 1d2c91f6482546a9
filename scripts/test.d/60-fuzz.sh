# libFuzzer targets (clang, ASan+UBSan): replay the committed corpus, then
# fuzz each target for a minute.  New inputs go to a scratch copy of the
# corpus and are not kept.
set -euo pipefail
CC=clang CXX=clang++ cmake -S fuzz -B build-tests/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tests/fuzz -j "$(nproc)"

seconds="${VELTRANE_FUZZ_SECONDS:-60}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/corpus/*/; do
    target="$(basename "$corpus")"
    fuzzer="build-tests/fuzz/$target"
    echo "--- $target: replay $(ls "$corpus" | wc -l) corpus inputs"
    "$fuzzer" -runs=0 "$corpus"
    echo "--- $target: fuzz for ${seconds}s"
    mkdir -p "$scratch/$target"
    cp "$corpus"* "$scratch/$target/"
    log="$scratch/$target.log"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$scratch/" "$scratch/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        exit 1
    fi
    grep -E '^(stat::|Done)' "$log"
    echo "corpus after the run: $(ls "$scratch/$target" | wc -l) inputs"
done
