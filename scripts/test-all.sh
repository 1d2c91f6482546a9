#!/usr/bin/env bash
# Builds and runs every test: each stage in scripts/test.d, in name order.
# First installs the Debian packages the stages need (scripts/setup.sh).
# A stage is a bash script run from the project root; any failure stops.
# Each stage's wall time is printed when it ends, and a table of them all
# at the end, also after a failure (which names the stage that failed and
# keeps its exit status).
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
times=()
results=()
started=$SECONDS

# m:ss of a number of seconds.
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

table() {
    local i
    echo "=== stage                   wall time"
    for i in "${!names[@]}"; do
        printf '    %-24s %7s  %s\n' "${names[$i]}" "${times[$i]}" "${results[$i]}"
    done
    printf '    %-24s %7s\n' total "$(clock $((SECONDS - started)))"
}

# Runs one step, prints and records its time; on failure prints the table
# and exits with the step's status.
step() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    names+=("$name")
    times+=("$(clock $((SECONDS - start)))")
    results+=("$([ $status -eq 0 ] && echo ok || echo "failed (exit $status)")")
    if [ $status -ne 0 ]; then
        echo "=== $name failed (exit $status) after ${times[-1]}"
        table
        exit $status
    fi
    echo "=== $name: ${times[-1]}"
}

step setup bash scripts/setup.sh test
for stage in scripts/test.d/*.sh; do
    echo "=== ${stage##*/}"
    step "${stage##*/}" bash "$stage"
done
table
echo "=== all stages passed"
