"""The example runner catches what goes stale: a block that fails, an
output that changed, a skip without a reason, a figure the text quotes
that its recorded file no longer gives."""
import json
import os
import subprocess
import sys

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_examples.py")

PAGE = """# A page

The module is 21,255 bytes<!-- figure: computed wasm_bytes -->, a call
about {time} ns<!-- figure: bench BM_Call/0_median.real_time within 25% -->
and a sample 5.0 ns<!-- figure: bench BM_Call/100_median.per_sample in ns within 10% -->.
{figure}

```text
Not a figure: 1 ns<!-- figure: computed nothing -->
```

```sh
echo one; echo two
```

<!-- example: output -->
```text
two
```

```python
print(6 * 7)
```

<!-- example: output -->
```text
{answer}
```

<!-- example: skip {reason}-->
```sh
false
```

```sh
{last}
```
"""


# A computed file and a benchmark's own JSON output, as the runner reads them.
FIGURES = {
    "computed": {"wasm_bytes": 21255},
    "bench": {"context": {"date": "2027-01-02T03:00:00+00:00"},
              "benchmarks": [{"name": "BM_Call/0_median", "real_time": 42.7, "time_unit": "ns"},
                             {"name": "BM_Call/100_median", "per_sample": 5.2e-9}]},
}


def run(tmp_path, **fields):
    values = {"answer": "42", "reason": "(it fails on purpose) ", "last": "true",
              "time": "42", "figure": ""}
    values.update(fields)
    page = tmp_path / "page.md"
    page.write_text(PAGE.format(**values))
    figures = tmp_path / "figures"
    figures.mkdir(exist_ok=True)
    for name, data in FIGURES.items():
        (figures / f"{name}.json").write_text(json.dumps(data))
    done = subprocess.run([sys.executable, RUNNER, "--figures", str(figures), str(page)],
                          capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def test_a_page_whose_examples_hold_passes(tmp_path):
    code, out = run(tmp_path)
    assert code == 0, out
    assert "examples: 3 run, 1 skipped, 3 figures checked, 0 failed" in out


def test_what_goes_stale_fails(tmp_path):
    for fields, message in [({"answer": "41"}, "but the page shows"),
                            ({"reason": ""}, "a skipped block must say why"),
                            ({"last": "exit 3"}, "exit status 3"),
                            ({"time": "55"}, "the page says 55, docs/figures/bench.json has "
                                             "BM_Call/0_median.real_time = 42.7 within 25 %"),
                            ({"figure": "Size 21,254 bytes<!-- figure: computed wasm_bytes -->"},
                             "the page says 21,254"),
                            ({"figure": "Gone 3<!-- figure: computed lines -->"},
                             "no figure lines in docs/figures/computed.json"),
                            ({"figure": "Bare<!-- figure: computed wasm_bytes -->"},
                             "no number before the figure comment"),
                            ({"figure": "Loose 3<!-- figure: computed wasm_bytes +-5% -->"},
                             "a figure comment that does not read")]:
        code, out = run(tmp_path, **fields)
        assert code == 1 and message in out, (fields, out)
