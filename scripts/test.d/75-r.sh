# The R package (r/): copies the kernels' sources into it, builds its
# source tarball and runs R CMD check on the tarball (which installs it,
# runs the examples and the tests, the FP-state one included), failing on
# any ERROR or WARNING.  Then installs the tarball again with a hostile
# user Makevars (fast-math, contraction, the build machine's FMA), as a
# user's ~/.R/Makevars could be, and runs the tests on that build: the
# package's own flags must win, and the bits with them.
set -euo pipefail
for tool in R Rscript; do
    if ! command -v "$tool" >/dev/null; then
        echo "75-r: $tool is missing (Debian packages: .ci/packages/r; bash scripts/setup.sh r)" >&2
        exit 1
    fi
done
root=$PWD
work=$root/build-tests/r
rm -rf "$work"
mkdir -p "$work"
sh r/tools/prepare.sh
export MAKEFLAGS=-j4 NOT_CRAN=true
# A UTF-8 locale, which every Debian system has: in another (C, POSIX, as
# a bare CI shell may run) R CMD check asks for en_US.UTF-8, which may not
# be there, and warns.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
(cd "$work" && R CMD build "$root/r")
tarball=$(ls "$work"/veltrane_*.tar.gz)

(cd "$work" && R CMD check --no-manual "$tarball") 2>&1 | tee "$work/check.log"
if grep -E '^\* .*\.\.\. *(ERROR|WARNING)|^Status: .*(ERROR|WARNING)' "$work/check.log"; then
    echo "R CMD check: errors or warnings above" >&2
    exit 1
fi
grep -q '^Status: OK' "$work/check.log" || grep -A20 'NOTE' "$work/check.log"

hostile=$work/Makevars.hostile
cat > "$hostile" <<'MAKEVARS'
CFLAGS = -O3 -ffast-math -ffp-contract=fast -march=native
CXXFLAGS = -O3 -ffast-math -ffp-contract=fast -march=native
CXX17FLAGS = -O3 -ffast-math -ffp-contract=fast -march=native
MAKEVARS
mkdir -p "$work/hostile-lib"
R_MAKEVARS_USER=$hostile R CMD INSTALL --no-test-load -l "$work/hostile-lib" "$tarball" \
    > "$work/hostile-install.log" 2>&1 || { cat "$work/hostile-install.log"; exit 1; }
grep -q -- '-ffast-math.*-fno-fast-math.*-ffp-contract=off' "$work/hostile-install.log"
R_LIBS=$work/hostile-lib Rscript -e 'testthat::test_dir("r/tests/testthat",
    package = "veltrane", load_package = "installed", stop_on_failure = TRUE)'
echo "R: ok"
