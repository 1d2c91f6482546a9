"""The shared table of expected bits, tests/data/reference.txt, and the rule
by which an output matches it."""

import os

import numpy as np

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                         "data", "reference.txt")


def read_reference(path=REFERENCE):
    """The series (name -> uint32 bits), then the cases over them:
    (filter name, periods, series name, expected uint32 bits)."""
    series, cases = {}, []
    with open(path) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    i = 0
    while i < len(lines):
        head = lines[i]
        n = int(head[-1])
        words, i = [], i + 1
        while len(words) < n:
            words += lines[i]
            i += 1
        bits = np.array([int(w, 16) for w in words], dtype=np.uint32)
        if head[0] == "series":
            series[head[1]] = bits
        else:
            cases.append((head[1], [int(p) for p in head[2:-2]], head[-2], bits))
    return series, cases


SERIES, CASES = read_reference()


def f32(bits):
    return bits.view(np.float32)


def expected(name, periods, series):
    """The expected bits of one case of the table."""
    for case in CASES:
        if case[:3] == (name, periods, series):
            return case[3]
    raise KeyError((name, periods, series))


def same_bits(got, want):
    """Bit for bit, computed NaNs (0x7FC00000) included."""
    g = np.asarray(got, dtype=np.float32).view(np.uint32)
    return bool(np.array_equal(g, want))
