#!/bin/sh
# Copies what the package builds from, and is not kept twice in the tree,
# into the package folder: the kernels' sources and the public headers into
# src/lib/ (one flat folder, as the sources include each other by plain
# name), the bundled daily bars into inst/extdata/ and the shared table of
# expected bits into tests/testthat/.  Run from anywhere,
# before R CMD build or an R CMD INSTALL of this folder; the copies are
# listed in the project's .gitignore.  With --clean, removes them.
set -eu
package=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$package/.." && pwd)
lib=$package/src/lib
rm -rf "$lib" "$package/inst/extdata" "$package/tests/testthat/reference.txt"
[ "${1:-}" = --clean ] && exit 0
mkdir -p "$lib" "$package/inst/extdata"
cp "$root"/include/veltrane.h "$root"/include/veltrane_engine.h "$lib"/
cp "$root"/src/core/*.h "$root"/src/core/*.cpp "$lib"/
cp "$root"/src/engine/*.h "$root"/src/engine/*.cpp "$lib"/
cp "$root"/src/exports/band_pass.cpp "$root"/src/exports/high_pass.cpp \
   "$root"/src/exports/super_smoother.cpp "$root"/src/exports/veltrane.cpp "$lib"/
cp "$root"/data/daily-ohlcv.csv "$package"/inst/extdata/
# The shared table of expected bits, for the package's tests.
cp "$root"/tests/data/reference.txt "$package"/tests/testthat/reference.txt
