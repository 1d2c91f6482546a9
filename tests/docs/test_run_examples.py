"""The example runner catches what goes stale: a block that fails, an
output that changed, a skip without a reason."""
import os
import subprocess
import sys

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_examples.py")

PAGE = """# A page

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


def run(tmp_path, **fields):
    values = {"answer": "42", "reason": "(it fails on purpose) ", "last": "true"}
    values.update(fields)
    page = tmp_path / "page.md"
    page.write_text(PAGE.format(**values))
    done = subprocess.run([sys.executable, RUNNER, str(page)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def test_a_page_whose_examples_hold_passes(tmp_path):
    code, out = run(tmp_path)
    assert code == 0, out
    assert "examples: 3 run, 1 skipped, 0 failed" in out


def test_what_goes_stale_fails(tmp_path):
    for fields, message in [({"answer": "41"}, "but the page shows"),
                            ({"reason": ""}, "a skipped block must say why"),
                            ({"last": "exit 3"}, "exit status 3")]:
        code, out = run(tmp_path, **fields)
        assert code == 1 and message in out, (fields, out)
