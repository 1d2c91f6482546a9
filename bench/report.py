#!/usr/bin/env python3
"""The tables of the documentation, from a benchmark's recorded run.

    bench/report.py filters docs/figures/filters_bench.json
    bench/report.py state docs/figures/state_bench.json
    bench/report.py batch docs/figures/batch_bench.json
    bench/report.py crowded docs/figures/crowded_bench.json

A run writes its file with Google Benchmark's JSON output (the pages give
the command: --benchmark_out=docs/figures/NAME.json
--benchmark_out_format=json, with --benchmark_report_aggregates_only);
this prints its medians as the page shows them, under the date of the run
(crowded: a run of every repetition, --benchmark_display_aggregates_only,
whose fastest and median it prints).
The pages show this script's output as an example output block, so the
docs stage fails when a table no longer is that of the recorded run.
"""
import json
import sys

FILTERS = ["Veltrane", "SuperSmoother", "HighPass", "BandPass"]


def medians(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {run["run_name"]: run for run in data["benchmarks"]
            if run.get("aggregate_name") == "median"}
    context = data["context"]
    heading = (f"medians of {next(iter(runs.values()))['repetitions']} repetitions, "
               f"run {context['date'][:10]}")
    return runs, heading


def ns(run, field="per_sample"):
    """A run's time in ns: the counter per sample (recorded in seconds) or
    the time of an iteration (recorded in its time unit)."""
    if field == "per_sample" and field in run:
        return run[field] * 1e9
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["cpu_time"] * scale


def table(rows, header):
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]
    lines = []
    for row in [header] + rows:
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines)


def filters(path):
    runs, heading = medians(path)
    names = [("floor", "BM_Floor")] + [(f, f"BM_{f}") for f in FILTERS] + \
            [("BandPass, 2 passes", "BM_BandPassTwoPasses")]
    floor = ns(runs["BM_Floor/1000000"])
    rows = []
    for label, name in names:
        row = [label]
        for n in ("100", "10000", "1000000"):
            row.append(f"{ns(runs[f'{name}/{n}']):.2f}")
        row.append(f"{ns(runs[f'{name}/1000000']) / floor:.2f}")
        for n in ("0", "4"):
            key = f"{name}/{n}"
            row.append(f"{ns(runs[key], 'cpu_time'):.1f}" if key in runs else "")
        rows.append(row)
    print(f"ns per sample at 100 to 10^6 samples, ns a call on 0 and 4; {heading}")
    print(table(rows, ["", "100", "10^4", "10^6", "/ floor", "call, 0", "call, 4"]))
    gains = [ns(runs[f"BM_BandPassTwoPasses/{n}"], field) / ns(runs[f"BM_BandPass/{n}"], field)
             for n, field in (("0", "cpu_time"), ("100", "per_sample"), ("10000", "per_sample"),
                              ("1000000", "per_sample"))]
    print("BandPass against 2 passes: " + ", ".join(
        f"{g:.2f} ({n})" for g, n in zip(gains, ("0", "100", "10^4", "10^6"))))


def state(path):
    runs, heading = medians(path)
    rows = [["push"] + [f"{ns(runs[f'BM_Push/{f}']):.2f}" for f in FILTERS]]
    for n, label in (("1", "run, 1 sample"), ("100", "run, 100 samples"),
                     ("1000000", "run, 10^6 samples")):
        rows.append([label] + [f"{ns(runs[f'BM_Run/{f}/{n}']):.2f}" for f in FILTERS])
    rows.append(["export, 10^6 samples"] +
                [f"{ns(runs[f'BM_Export/{f}/1000000']):.2f}" for f in FILTERS])
    print(f"ns per sample, {heading}; the FP guard alone {ns(runs['BM_Guard']):.2f} ns")
    print(table(rows, [""] + FILTERS))


def batch(path):
    runs, heading = medians(path)
    kernels = {"scalar": 1, "SSE2": 2, "AVX2": 3, "AVX-512": 4}
    lines = [("export in a loop", "BM_Export/filter:{f}")]
    for n in (5000, 4096):
        lines += [(f"{k}, rows of {n:,}", f"BM_Rows/filter:{{f}}/kernel:{i}/length:{n}")
                  for k, i in kernels.items()]
    for n in (5000, 4096):
        lines += [(f"{k}, columns of {n:,}", f"BM_Columns/filter:{{f}}/kernel:{i}/length:{n}")
                  for k, i in kernels.items()]
    lines += [("export, periods 5-200", "BM_SweepExport/filter:{f}")]
    for k, i in kernels.items():
        if i >= 3:
            lines += [(f"{k} sweep, [L][P]", f"BM_Sweep/filter:{{f}}/kernel:{i}/rows:0"),
                      (f"{k} sweep, [P][L]", f"BM_Sweep/filter:{{f}}/kernel:{i}/rows:1")]
    rows = []
    for label, name in lines:
        if name.format(f=1) not in runs:  # a kernel this CPU lacks
            continue
        rows.append([label] + [f"{ns(runs[name.format(f=f)]):.2f}" for f in range(1, 5)])
    print(f"ns per sample per series (per period set), {heading}")
    print(table(rows, [""] + FILTERS))
    print(f"ragged, SuperSmoother: export {ns(runs['BM_RaggedExport']):.2f}, "
          f"rows {ns(runs['BM_Ragged/columns:0']):.2f}, "
          f"columns {ns(runs['BM_Ragged/columns:1']):.2f}")
    far = [runs.get(f"BM_RaggedFarApart/kernel:{i}") for i in kernels.values()]
    if all(far):
        print("2*10^9 bars apart, us a call: " + ", ".join(
            f"{k} {ns(run, 'cpu_time') / 1e3:.2f}" for k, run in zip(kernels, far)))


def crowded(path):
    runs, heading = medians(path)
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    fastest = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "iteration":
            name = run["run_name"]
            fastest[name] = min(fastest.get(name, float("inf")), ns(run))
    calls = ["block", "grid", "ragged", "bank"]
    kernels = {3: "AVX2", 4: "AVX-512"}
    filters = {2: "SuperSmoother", 4: "BandPass"}
    rows = []
    for columns in (1, 0):
        for series, length in ((1024, 4096), (256, 65536)):
            for call in range(4):
                for kernel, kname in kernels.items():
                    for f, fname in filters.items():
                        name = (f"BM_Crowded/call:{call}/filter:{f}/kernel:{kernel}/"
                                f"columns:{columns}/series:{series}/length:{length}/pad:{{}}")
                        if name.format(0) not in runs:  # a kernel this CPU lacks
                            continue
                        shape = (f"{length:,} bars x {series:,}" if columns else
                                 f"{series:,} rows of {length:,}")
                        cells = [f"{calls[call]}, {shape}, {kname}, {fname}"]
                        for pad in (0, 16):
                            key = name.format(pad)
                            cells.append(f"{fastest[key]:.2f} / {ns(runs[key]):.2f}")
                        cells.append(f"{ns(runs[name.format(0)]) / ns(runs[name.format(16)]):.2f}")
                        rows.append(cells)
    print(f"ns per sample, fastest / median of 5 repetitions, run {data['context']['date'][:10]}")
    print(table(rows, ["", "stride", "+ 16 floats", "ratio"]))


if __name__ == "__main__":
    reports = {"filters": filters, "state": state, "batch": batch, "crowded": crowded}
    if len(sys.argv) != 3 or sys.argv[1] not in reports:
        sys.exit(__doc__)
    reports[sys.argv[1]](sys.argv[2])
