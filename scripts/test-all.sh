#!/usr/bin/env bash
# Builds and runs every test: each stage in scripts/test.d, in name order.
# First installs the Debian packages the stages need (scripts/setup.sh).
# A stage is a bash script run from the project root; any failure stops.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
for stage in scripts/test.d/*.sh; do
    echo "=== ${stage##*/}"
    bash "$stage"
done
echo "=== all stages passed"
