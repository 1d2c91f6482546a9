#!/usr/bin/env python3
"""The figures of the documentation that are computed, not timed.

    scripts/figures.py            writes docs/figures/computed.json
    scripts/figures.py --check    recomputes them and fails if the file differs

Sizes and counts that a page quotes: the WebAssembly module's bytes (from
web/veltrane.wasm, which `npm run build` in web/ writes), the loader's
lines, the live state's and the snapshots' bytes (from the engine's header,
through a C compiler), the bars of the bundled daily series.  The pages
mark each quoted figure with `<!-- figure: computed KEY -->` and the docs
stage (tests/docs/run_examples.py) checks the text against this file; the
check mode makes sure the file is that of the tree as it is, so a change
that moves a figure fails until this script has been run and the page says
the new figure.  Timed figures are never recomputed here: the benchmarks
write their own files in docs/figures/ when they run.
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILE = os.path.join(ROOT, "docs", "figures", "computed.json")

SIZES_C = r"""
#include <stdio.h>
#include "veltrane_engine.h"
int main(void)
{
    printf("%zu %d %d\n", sizeof(veltrane_state), VELTRANE_SNAPSHOT_SIZE, VELTRANE_SNAPSHOT_SIZE_V1);
    return 0;
}
"""


def header_sizes():
    """sizeof(veltrane_state) and the two snapshot sizes, as a C program sees them."""
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "sizes.c")
        program = os.path.join(scratch, "sizes")
        with open(source, "w", encoding="utf-8") as f:
            f.write(SIZES_C)
        subprocess.run(["cc", "-std=c11", "-I", os.path.join(ROOT, "include"), source, "-o", program],
                       check=True)
        state, snapshot, snapshot_v1 = subprocess.run([program], check=True, capture_output=True,
                                                      text=True).stdout.split()
    return int(state), int(snapshot), int(snapshot_v1)


def lines(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return sum(1 for _ in f)


def compute():
    wasm = os.path.join(ROOT, "web", "veltrane.wasm")
    if not os.path.exists(wasm):
        sys.exit("web/veltrane.wasm is missing: run `npm run build` in web/ first")
    state, snapshot, snapshot_v1 = header_sizes()
    return {
        "wasm_bytes": os.path.getsize(wasm),
        "wasm_loader_lines": lines("web/wasm.js"),
        "state_bytes": state,
        "snapshot_bytes": snapshot,
        "snapshot_v1_bytes": snapshot_v1,
        # the rows of the bundled series, its header aside
        "daily_bars": lines("data/daily-ohlcv.csv") - 1,
    }


def main(argv):
    figures = compute()
    if "--check" in argv:
        with open(FILE, encoding="utf-8") as f:
            recorded = json.load(f)
        if recorded != figures:
            changed = sorted(k for k in set(recorded) | set(figures) if recorded.get(k) != figures.get(k))
            for key in changed:
                print(f"{os.path.relpath(FILE, ROOT)}: {key} is {recorded.get(key)}, "
                      f"the tree gives {figures.get(key)}", file=sys.stderr)
            print("run scripts/figures.py and update the pages that quote them", file=sys.stderr)
            return 1
        print(f"figures: {len(figures)} computed, as recorded")
        return 0
    os.makedirs(os.path.dirname(FILE), exist_ok=True)
    with open(FILE, "w", encoding="utf-8") as f:
        json.dump(figures, f, indent=2, sort_keys=True)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
