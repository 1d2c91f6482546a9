#!/usr/bin/env python3
"""Runs every example of the documentation, as pasted.

Each fenced block of the given Markdown files whose language is sh, c,
python, js or r is run: shell blocks with bash (-e -o pipefail) from the
project root, C blocks compiled against both libraries and run, Python
blocks with this interpreter, JavaScript blocks as ES modules that import
the npm package of web/, R blocks with Rscript and the R package of r/
(built from its source tarball and installed into build/r-lib before the
first R block). A block must exit with status 0.

Two markers, an HTML comment on the line before a block, say more:

    <!-- example: output -->          this ```text block is what the
                                      block before it prints last: its
                                      standard output ends with these lines
    <!-- example: skip (reason) -->   the block is not run; the reason
                                      is required

A measured figure in the text may name where it comes from, in a comment
right after it:

    21,255 bytes<!-- figure: computed wasm_bytes -->
    about 3.4 ns<!-- figure: filters_bench BM_Veltrane/1000000_median.per_sample in ns within 25% -->

The last number before the comment on its line must be the value of KEY in
docs/figures/FILE.json: equal to it, or within the percentage given.  A
file with a "benchmarks" list (Google Benchmark's JSON output) has the keys
NAME.FIELD; "in ns" (us, ms) reads a value recorded in seconds in that
unit.  The files are what the last run of their script or benchmark wrote;
nothing is timed here.

Every block runs from the project root, in the order of the files and of
the blocks in them, so a block may use what an earlier one built (the
README's first block is the main job, which builds build/). Python and
JavaScript find the package and the libraries of build/ without being
installed (before the first Python block, the package's compiled module is
built there too, for this interpreter); C blocks link build/'s libraries.

    run_examples.py [--figures DIR] README.md docs/*.md
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
RUNNABLE = {"sh", "c", "python", "js", "r"}
R_LIBRARY = os.path.join(BUILD, "r-lib")
MARKER = re.compile(r"<!--\s*example:\s*(output|skip)(?:\s+\((.+)\))?\s*-->")
TIMEOUT = 900
FIGURES = os.path.join(ROOT, "docs", "figures")
FIGURE = re.compile(r"<!--\s*figure:\s*(?P<file>[\w-]+)\s+(?P<key>\S+)"
                    r"(?:\s+in\s+(?P<unit>ns|us|ms))?"
                    r"(?:\s+within\s+(?P<tolerance>\d+(?:\.\d+)?)\s*%)?\s*-->")
ANY_FIGURE = re.compile(r"<!--\s*figure\b.*?-->")
NUMBER = re.compile(r"(?<![\w.])\d+(?:,\d{3})*(?:\.\d+)?")
UNITS = {"ns": 1e9, "us": 1e6, "ms": 1e3}


class Block:
    def __init__(self, path, line, lang, text, marker, reason):
        self.path, self.line, self.lang, self.text = path, line, lang, text
        self.marker, self.reason = marker, reason

    def where(self):
        return f"{os.path.relpath(self.path, ROOT)}:{self.line}"


def blocks(path):
    """The fenced blocks of a Markdown file, with the marker before each."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i, previous = [], 0, ""
    while i < len(lines):
        fence = re.match(r"^(```+)\s*([A-Za-z0-9_+-]*)\s*$", lines[i])
        if not fence:
            if lines[i].strip():
                previous = lines[i]
            i += 1
            continue
        start, lang, body = i + 1, fence.group(2), []
        i += 1
        while i < len(lines) and lines[i] != fence.group(1):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            sys.exit(f"{path}:{start}: a fenced block that is never closed")
        marker = MARKER.fullmatch(previous.strip())
        found.append(Block(path, start, lang, "\n".join(body) + "\n",
                           marker.group(1) if marker else None,
                           marker.group(2) if marker else None))
        previous = ""
        i += 1
    return found


def figure_files(directory):
    """The recorded figures, by file name (without .json) and key."""
    files = {}
    if not os.path.isdir(directory):
        return files
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            data = json.load(f)
        if isinstance(data, dict) and isinstance(data.get("benchmarks"), list):
            data = {f"{run['name']}.{field}": value for run in data["benchmarks"]
                    for field, value in run.items()}
        files[name[:-len(".json")]] = data
    return files


def check_figures(path, files):
    """The failures of the figure comments of a page: each against its file."""
    failures, checked = [], 0
    fence = None
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        opening = re.match(r"^(```+)\s*[A-Za-z0-9_+-]*\s*$", line)
        if fence:
            if line == fence:
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        start = 0
        for comment in ANY_FIGURE.finditer(line):
            where = f"{os.path.relpath(path, ROOT)}:{number}"
            text, start = line[start:comment.start()], comment.end()
            marker = FIGURE.fullmatch(comment.group(0))
            if not marker:
                failures.append(f"{where}: a figure comment that does not read "
                                f"'figure: FILE KEY [in UNIT] [within N%]': {comment.group(0)}")
                continue
            name, key = marker.group("file"), marker.group("key")
            if name not in files or key not in files[name]:
                failures.append(f"{where}: no figure {key} in docs/figures/{name}.json")
                continue
            numbers = NUMBER.findall(text)
            if not numbers:
                failures.append(f"{where}: no number before the figure comment {key}")
                continue
            shown = float(numbers[-1].replace(",", ""))
            recorded = files[name][key]
            if not isinstance(recorded, (int, float)):
                failures.append(f"{where}: {name} {key} is not a number: {recorded!r}")
                continue
            recorded *= UNITS.get(marker.group("unit"), 1)
            tolerance = float(marker.group("tolerance") or 0) / 100
            checked += 1
            if abs(shown - recorded) > tolerance * abs(recorded):
                within = f" within {marker.group('tolerance')} %" if tolerance else ""
                failures.append(f"{where}: the page says {numbers[-1]}, docs/figures/{name}.json "
                                f"has {key} = {recorded:.6g}{within}")
    return failures, checked


def ends_with(printed, shown):
    """Whether the lines printed end with the lines shown (trailing spaces aside)."""
    printed = [line.rstrip() for line in printed.rstrip("\n").split("\n")]
    shown = [line.rstrip() for line in shown.rstrip("\n").split("\n")]
    return printed[-len(shown):] == shown


def environment(scratch):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(ROOT, "python")
    env["VELTRANE_LIBRARY"] = os.path.join(BUILD, "libVeltrane.so")
    env["VELTRANE_ENGINE_LIBRARY"] = os.path.join(BUILD, "src", "engine", "libVeltraneEngine.so")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["NODE_PATH"] = scratch
    env["R_LIBS"] = R_LIBRARY
    return env


def build_python_module():
    """Adds the package's compiled module to build/ (beside libVeltrane.so,
    where the package finds it), for this interpreter."""
    for step in (["cmake", "-S", ROOT, "-B", BUILD, "-DVELTRANE_BUILD_PYTHON=ON",
                  f"-DPython3_EXECUTABLE={sys.executable}"],
                 ["cmake", "--build", BUILD, "--target", "veltrane_python", "-j", "4"]):
        done = subprocess.run(step, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if done.returncode != 0:
            return f"{' '.join(step)}: exit status {done.returncode}\n{done.stdout}"
    return None


def build_r_package():
    """Builds the R package's source tarball (its kernels copied in) and
    installs it into build/r-lib, where R blocks find it."""
    work = os.path.join(BUILD, "r-package")
    os.makedirs(work, exist_ok=True)
    os.makedirs(R_LIBRARY, exist_ok=True)
    env = dict(os.environ, MAKEFLAGS="-j4")
    for step, cwd in ((["sh", os.path.join(ROOT, "r", "tools", "prepare.sh")], ROOT),
                      (["R", "CMD", "build", os.path.join(ROOT, "r")], work)):
        done = subprocess.run(step, cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            return f"{' '.join(step)}: exit status {done.returncode}\n{done.stdout}"
    tarballs = sorted(f for f in os.listdir(work) if f.startswith("veltrane_") and f.endswith(".tar.gz"))
    step = ["R", "CMD", "INSTALL", "-l", R_LIBRARY, os.path.join(work, tarballs[-1])]
    done = subprocess.run(step, cwd=work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return f"{' '.join(step)}: exit status {done.returncode}\n{done.stdout}"
    return None


def command(block, scratch):
    """The command that runs a block, after writing the files it needs."""
    if block.lang == "sh":
        return ["bash", "-e", "-o", "pipefail", "-c", block.text]
    if block.lang == "python":
        return [sys.executable, "-c", block.text]
    if block.lang == "r":
        source = os.path.join(scratch, "example.R")
        with open(source, "w", encoding="utf-8") as f:
            f.write(block.text)
        return ["Rscript", source]
    if block.lang == "js":
        source = os.path.join(scratch, "example.mjs")
        with open(source, "w", encoding="utf-8") as f:
            f.write(block.text)
        return ["node", source]
    source = os.path.join(scratch, "example.c")
    program = os.path.join(scratch, "example")
    with open(source, "w", encoding="utf-8") as f:
        f.write(block.text)
    engine = os.path.join(BUILD, "src", "engine")
    compile_ = ["cc", "-std=c11", "-Wall", "-Werror", "-I", os.path.join(ROOT, "include"),
                source, "-o", program, "-L", BUILD, "-L", engine,
                "-lVeltraneEngine", "-lVeltrane", "-lm",
                f"-Wl,-rpath,{BUILD}", f"-Wl,-rpath,{engine}"]
    return ["sh", "-c", subprocess.list2cmdline(compile_) + " && " + program]


def main(arguments):
    figures_dir, paths = FIGURES, list(arguments)
    if paths[:1] == ["--figures"]:
        figures_dir, paths = paths[1], paths[2:]
    failures, ran, skipped, figures = [], 0, 0, 0
    files = figure_files(figures_dir)
    for path in paths:
        found, checked = check_figures(path, files)
        failures += found
        figures += checked
    module_built = False
    r_built = False
    with tempfile.TemporaryDirectory() as scratch:
        # JavaScript examples import the package by its name, as an
        # application that installed it would.
        modules = os.path.join(scratch, "node_modules")
        os.mkdir(modules)
        os.symlink(os.path.join(ROOT, "web"), os.path.join(modules, "veltrane"))
        env = environment(scratch)
        for path in paths:
            last = None  # the output of the block run last, for an output block
            for block in blocks(path):
                if block.marker == "output":
                    if last is None:
                        failures.append(f"{block.where()}: an output block with no run block before it")
                    elif not ends_with(last, block.text):
                        failures.append(f"{block.where()}: the block before prints\n{last}"
                                        f"but the page shows\n{block.text}")
                    last = None
                    continue
                if block.lang not in RUNNABLE:
                    continue
                if block.marker == "skip":
                    if not block.reason:
                        failures.append(f"{block.where()}: a skipped block must say why")
                    skipped += 1
                    last = None
                    continue
                if block.lang == "python" and not module_built:
                    module_built = True
                    failure = build_python_module()
                    if failure:
                        failures.append(f"{block.where()}: the package's compiled module: {failure}")
                if block.lang == "r" and not r_built:
                    r_built = True
                    failure = build_r_package()
                    if failure:
                        failures.append(f"{block.where()}: the R package: {failure}")
                print(f"--- {block.where()} ({block.lang})", flush=True)
                try:
                    done = subprocess.run(command(block, scratch), cwd=ROOT, env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True, timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    failures.append(f"{block.where()}: still running after {TIMEOUT} s")
                    last = None
                    continue
                ran += 1
                last = done.stdout
                if done.returncode != 0:
                    failures.append(f"{block.where()}: exit status {done.returncode}\n"
                                    f"{done.stdout}{done.stderr}")
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    print(f"examples: {ran} run, {skipped} skipped, {figures} figures checked, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
