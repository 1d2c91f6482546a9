# Every example of README.md and docs/*.md, run as pasted
# (tests/docs/run_examples.py): the README's main job first, which builds
# build/, then each shell, C, Python, JavaScript and R block (R's against
# the package built from its tarball into build/r-lib), with the printed
# output compared where a page shows it.  The JavaScript examples use the
# module that the web stage built.  The figures the pages quote are checked
# against docs/figures/ (the computed ones recomputed first, from the
# headers and the web stage's module; timed ones are never rerun).
set -euo pipefail
/usr/bin/python3 scripts/figures.py --check
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/docs
/usr/bin/python3 tests/docs/run_examples.py README.md docs/*.md
