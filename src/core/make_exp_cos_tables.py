#!/usr/bin/python3
"""Writes src/core/exp_cos_tables.h: the tables and constants of exp_cos.cpp.

Every value is computed with mpmath at 400 bits and rounded to nearest
here, part by part: a double-double v = hi + lo has hi = RN(v) and
lo = RN(v - hi); a triple-double adds mid = RN(v - hi) and lo = RN(v - hi
- mid).  A split to n bits rounds to nearest at n significant bits.

    /usr/bin/python3 src/core/make_exp_cos_tables.py > src/core/exp_cos_tables.h
"""
import struct
import sys

import mpmath

mpmath.mp.prec = 400
mpf = mpmath.mpf


def rn(v, bits=53):
    """v rounded to nearest at `bits` significant bits, as a float."""
    with mpmath.workprec(bits):
        r = +mpf(v)  # unary plus rounds to the working precision, to nearest
    f = float(r)
    assert mpf(f) == r  # exact: the rounded value fits a double
    return f


def dd(v):
    hi = rn(v)
    return hi, rn(v - hi)


def td(v):
    hi = rn(v)
    mid = rn(v - hi)
    return hi, mid, rn(v - hi - mid)


def bits(f):
    return struct.unpack(">Q", struct.pack(">d", f))[0]


def lit(f):
    return "0x0p+0" if f == 0.0 else f.hex()


def scalar(name, f, why):
    return (f"// {why}: {f!r}, bits 0x{bits(f):016X}.\n"
            f"constexpr double {name} = {lit(f)};\n")


def dd_scalar(name, v, why):
    hi, lo = dd(v)
    return (f"// {why}: hi {hi!r} (0x{bits(hi):016X}), lo {lo!r} (0x{bits(lo):016X}).\n"
            f"constexpr DD {name} = {{{lit(hi)}, {lit(lo)}}};\n")


def table(name, values, what):
    rows = [f"// {what}", f"constexpr DD {name}[{len(values)}] = {{"]
    for j, v in enumerate(values):
        hi, lo = dd(v)
        rows.append(f"    {{{lit(hi)}, {lit(lo)}}},  // {j}")
    rows.append("};")
    return "\n".join(rows) + "\n"


def main():
    ln2 = mpmath.log(2)
    pi = mpmath.pi
    out = []
    out.append(
        "// Tables and constants of exp_rn and cos_rn.  Generated; do not edit.\n"
        "//     /usr/bin/python3 src/core/make_exp_cos_tables.py > src/core/exp_cos_tables.h\n"
        "// A double-double {hi, lo} stands for hi + lo with hi = RN(v) and\n"
        "// lo = RN(v - hi), so |lo| <= ulp(hi)/2 and |hi + lo - v| <= 2^-106 |v|.\n"
        "#ifndef VELTRANE_EXP_COS_TABLES_H\n"
        "#define VELTRANE_EXP_COS_TABLES_H\n\n"
        "namespace veltrane {\n"
        "namespace exp_cos_tables {\n\n"
        "struct DD {\n    double hi, lo;\n};\n\n")

    # exp: x = k ln2/64 + r.
    out.append(scalar("kInvLn2x64", rn(64 / ln2), "64/ln2 rounded to nearest, picks k"))
    l = ln2 / 64
    l1 = rn(l, 42)
    l2 = rn(l - l1, 42)
    l3 = rn(l - l1 - l2)
    assert abs(l - l1 - l2 - l3) < mpf(2) ** -140
    out.append(scalar("kLn2x64Hi", l1, "ln2/64 at 42 bits, so k*kLn2x64Hi is exact for |k| < 2^11"))
    out.append(scalar("kLn2x64Mid", l2, "ln2/64 - kLn2x64Hi at 42 bits, k*kLn2x64Mid exact too"))
    out.append(scalar("kLn2x64Lo", l3,
                      "ln2/64 - kLn2x64Hi - kLn2x64Mid rounded; the three sum to ln2/64 within 2^-140"))
    out.append("\n")
    out.append(table("kExp2", [mpf(2) ** (mpf(j) / 64) for j in range(64)],
                     "2^(j/64) for j = 0..63."))
    out.append("\n")
    # 1/n! for the exponential's Taylor series.
    for n in range(3, 7):
        out.append(dd_scalar(f"kExpC{n}", 1 / mpmath.factorial(n), f"1/{n}!"))
    for n in range(7, 12):
        out.append(scalar(f"kExpC{n}", rn(1 / mpmath.factorial(n)), f"1/{n}! rounded"))
    out.append("\n")

    # cos: pi in three parts for the reflection x -> pi - x.
    p1, p2, p3 = td(pi)
    assert abs(pi - p1 - p2 - p3) < mpf(2) ** -158
    out.append(scalar("kPiHi", p1, "pi rounded to nearest"))
    out.append(scalar("kPiMid", p2, "pi - kPiHi rounded"))
    out.append(scalar("kPiLo", p3, "pi - kPiHi - kPiMid rounded; the three sum to pi within 2^-158"))
    out.append("\n")
    n = 102  # j = round(64 b) for 0 <= b <= pi/2 + 2^-50 is at most 101
    out.append(table("kCos", [mpmath.cos(mpf(j) / 64) for j in range(n)],
                     "cos(j/64) for j = 0..101."))
    out.append("\n")
    out.append(table("kSin", [mpmath.sin(mpf(j) / 64) for j in range(n)],
                     "sin(j/64) for j = 0..101."))
    out.append("\n")
    # Taylor coefficients of cos t and sin t, alternating signs.
    for k in (4, 6):
        s = (-1) ** (k // 2)
        out.append(dd_scalar(f"kCosC{k}", s * 1 / mpmath.factorial(k), f"{'-' if s < 0 else ''}1/{k}!"))
    for k in (8, 10):
        s = (-1) ** (k // 2)
        out.append(scalar(f"kCosC{k}", rn(s / mpmath.factorial(k)),
                          f"{'-' if s < 0 else ''}1/{k}! rounded"))
    for k in (3, 5, 7):
        s = (-1) ** ((k - 1) // 2)
        out.append(dd_scalar(f"kSinC{k}", s * 1 / mpmath.factorial(k), f"{'-' if s < 0 else ''}1/{k}!"))
    for k in (9, 11):
        s = (-1) ** ((k - 1) // 2)
        out.append(scalar(f"kSinC{k}", rn(s / mpmath.factorial(k)),
                          f"{'-' if s < 0 else ''}1/{k}! rounded"))
    out.append("\n}  // namespace exp_cos_tables\n}  // namespace veltrane\n\n#endif\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    # Check the rounding helper against Python's own correctly rounded
    # division before trusting it.
    assert rn(mpf(1) / 3) == 1 / 3 and rn(mpf(2) / 3) == 2 / 3 and rn(mpf(1) / 10) == 0.1
    main()
