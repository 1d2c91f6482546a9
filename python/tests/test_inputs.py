"""What goes in: nullable and object series, missing values, values beyond
float32, each value rounded once to float32."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import veltrane
from reference import SERIES, expected, f32, same_bits


def pandas():
    return pytest.importorskip("pandas")


# Each holds the values of a reference series, in another container.
CLOSE = f32(SERIES["close64"]).astype(np.float64)  # float32 values, exact in all forms
LINE = f32(SERIES["line"]).astype(np.int64)         # whole numbers 100, 101, ...

SAME_VALUES = {
    "Float64 Series": (CLOSE, lambda v: pandas().Series(v, dtype="Float64")),
    "Int64 Series": (LINE, lambda v: pandas().Series(v, dtype="Int64")),
    "UInt32 Series": (LINE, lambda v: pandas().Series(v, dtype="UInt32")),
    "object Series of floats": (CLOSE, lambda v: pandas().Series(list(v), dtype=object)),
    "object array of floats": (CLOSE, lambda v: np.array(list(v), dtype=object)),
    "object array of ints": (LINE, lambda v: np.array([int(i) for i in v], dtype=object)),
    "object array of numpy scalars": (LINE, lambda v: np.array(list(v), dtype=object)),
    "Decimals": (CLOSE, lambda v: np.array([Decimal(float(f)) for f in v], dtype=object)),
    "Fractions": (CLOSE, lambda v: [Fraction(float(f)) for f in v]),
    "masked array, nothing masked": (CLOSE, lambda v: np.ma.masked_array(v, mask=False)),
}


@pytest.mark.parametrize("values,make", SAME_VALUES.values(), ids=SAME_VALUES.keys())
def test_complete_series_in_any_container_give_the_reference_bits(values, make):
    series = "close64" if values is CLOSE else "line"
    periods = [3] if series == "close64" else [20]
    got = veltrane.veltrane(make(values), *periods)
    assert same_bits(np.asarray(got), expected("Veltrane", periods, series))


# One fixture with three missing values (positions 2, 4, 5), given in each
# container that can say "missing"; garbage (1e300, beyond float32) under
# the masked entries shows those are never read.
VALUES = [10, 12, None, 13, None, None, 15, 14]
PREVIOUS = [10, 12, 12, 13, 13, 13, 15, 14]


def masked():
    data = np.array([1e300 if v is None else v for v in VALUES], dtype=np.float64)
    return np.ma.masked_array(data, mask=[v is None for v in VALUES])


def nullable_with_nan():
    # NaN held in a Float64 array is not NA to pandas, but is missing here.
    pd = pandas()
    data = np.array([np.nan if v is None else v for v in VALUES], dtype=np.float64)
    return pd.Series(pd.arrays.FloatingArray(data, np.zeros(len(data), bool)))


def with_na():
    pd = pandas()
    return np.array([pd.NA if v is None else v for v in VALUES], dtype=object)


CONTAINERS = {
    "Float64 Series with NA": lambda: pandas().Series(VALUES, dtype="Float64"),
    "Float64 Series with NaN": nullable_with_nan,
    "Int64 Series with NA": lambda: pandas().Series(VALUES, dtype="Int64"),
    "float64 Series with NaN": lambda: pandas().Series(VALUES, dtype=np.float64),
    "object Series with None": lambda: pandas().Series(VALUES, dtype=object),
    "list with None": lambda: list(VALUES),
    "object array with pandas NA": with_na,
    "object array with NaN": lambda: np.array([float("nan") if v is None else v
                                               for v in VALUES], dtype=object),
    "object array with Decimal NaN": lambda: np.array([Decimal("NaN") if v is None else
                                                       Decimal(v) for v in VALUES]),
    "masked array": masked,
}


@pytest.mark.parametrize("make", CONTAINERS.values(), ids=CONTAINERS.keys())
def test_missing_values(make):
    x = make()
    before = np.ma.copy(x) if isinstance(x, np.ma.MaskedArray) else None
    with pytest.raises(ValueError, match=r"missing value at index 2\b.*missing='previous'"):
        veltrane.veltrane(x, 3)

    nan = np.array([np.nan if v is None else v for v in VALUES], dtype=np.float32)
    want = veltrane.veltrane(nan, 3)  # NaN in a float array: passed as it is
    got = veltrane.veltrane(x, 3, missing="nan")
    assert same_bits(np.asarray(got), want.view(np.uint32))

    want = veltrane.veltrane(np.array(PREVIOUS, dtype=np.float32), 3)
    got = np.asarray(veltrane.veltrane(x, 3, missing="previous"))
    assert np.array_equal(got.view(np.uint32), want.view(np.uint32))
    if before is not None:  # the caller's array is left as it was
        assert np.array_equal(x.data, before.data) and np.array_equal(x.mask, before.mask)


@pytest.mark.parametrize("make", [
    lambda: [None, 1.0, 2.0],
    lambda: [None, None, 1.0],
    lambda: np.ma.masked_array([0.0, 1.0, 2.0], mask=[True, False, False]),
    lambda: pandas().Series([None, 1.0, 2.0], dtype="Float64"),
])
def test_a_missing_first_value_has_no_previous(make):
    with pytest.raises(ValueError, match="index 0.*before the first value"):
        veltrane.super_smoother(make(), 3, missing="previous")


def test_missing_values_in_a_series_are_named_by_label_too():
    pd = pandas()
    x = pd.Series([1.0, 2.0, None, 4.0], index=list("abcd"), dtype="Float64")
    with pytest.raises(ValueError, match=r"index 2 \(label 'c'\)"):
        veltrane.high_pass(x, 10)


def test_nan_in_a_plain_float_array_is_a_value():
    # The reference series nan_late holds NaNs, as float32 and as float64
    # (also as a list of floats); none of them is missing.
    want = expected("Veltrane", [20], "nan_late")
    x = f32(SERIES["nan_late"])
    for form in (x, x.astype(np.float64), x.astype(np.float64).tolist()):
        assert same_bits(veltrane.veltrane(form, 20), want)


# float32's largest finite value is (2**24 - 1) * 2**104 = 2**128 - 2**104
# (bits 7f7fffff); half its last step, 2**103, above it is the midpoint to
# 2**128, which rounds to the even neighbour, infinity.  So 2**128 - 2**103
# (3.4028235677973366e+38) is the least magnitude that overflows.
OVERFLOWS = 2 ** 128 - 2 ** 103
BELOW = float(np.nextafter(float(OVERFLOWS), 0.0))  # rounds to 7f7fffff


@pytest.mark.parametrize("x,message", [
    (np.array([1.0, 2.0, 3.0, 1e39]), "value 1e\\+39 at index 3 is beyond the float32 range"),
    (np.array([1.0, -1e39, 3.0, 1e39]), "at index 1 is beyond"),
    ([1.0, 2.0, float(OVERFLOWS)], "at index 2 is beyond"),
    ([1.0, -float(OVERFLOWS)], "at index 1 is beyond"),
    (np.array([1.0, 2.0, 3.0, 1e39], dtype=np.longdouble), "at index 3 is beyond"),
    (np.array([1.0, OVERFLOWS], dtype=object), "at index 1 is beyond"),
    (np.array([1.0, 10 ** 400], dtype=object), "at index 1 is beyond"),
    ([1.0, Decimal("-1e39")], "at index 1 is beyond"),
    ([Fraction(OVERFLOWS), 1.0], "at index 0 is beyond"),
    (lambda: pandas().Series([1.0, 2.0, 1e39], index=[10, 20, 30], dtype="Float64"),
     r"at index 2 \(label 30\) is beyond"),
    # The earlier of an overflow and a missing value is reported.
    ([1.0, 1e39, None], "at index 1 is beyond"),
    ([1.0, None, 1e39], "missing value at index 1"),
])
def test_values_beyond_float32_are_errors(x, message):
    x = x() if callable(x) else x
    with pytest.raises(ValueError, match=message):
        veltrane.band_pass(x, 48, 10)


def test_largest_values_and_infinities_pass():
    x = [BELOW, -BELOW, np.inf, -np.inf]
    for form in (x, np.array(x, dtype=object), [Decimal(v) for v in x[:2]] +
                 [Decimal("Infinity"), Decimal("-Infinity")]):
        got = veltrane.veltrane(form, 10)
        assert list(got.view(np.uint32)) == [0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000]


# Exact numbers reach float32 with one rounding to nearest (ties to even),
# as the command-line tool reads decimal text; going through a double first
# would round twice and miss these.  Bits worked out by hand:
#   1 + 2**-23 = 3f800001; 2**60 = 5d800000, 2**60 + 2**37 = 5d800001;
#   2**-149 = 00000001 (the least subnormal).
ROUNDED_ONCE = [
    # 1 + 2**-24 is the midpoint of 1 and 1 + 2**-23: just above it, the
    # double is the midpoint itself, which then rounds to even, 1.0.
    (Decimal("1.000000059604644775390625000000001"), 0x3F800001),
    (Decimal("1.000000059604644775390625"), 0x3F800000),  # the midpoint: even
    (Decimal("-1.000000059604644775390624999"), 0xBF800000),
    (Decimal("-0"), 0x80000000),
    # 2**60 + 2**36 is the midpoint of 2**60 and 2**60 + 2**37.
    (2 ** 60 + 2 ** 36 + 1, 0x5D800001),
    (-(2 ** 60 + 2 ** 36 + 1), 0xDD800001),
    (2 ** 60 + 2 ** 36, 0x5D800000),
    (Fraction(1, 3), 0x3EAAAAAB),
    (Fraction(1, 2 ** 149), 0x00000001),
    (Fraction(1, 2 ** 150), 0x00000000),   # midpoint of 0 and 2**-149: even
    (Fraction(3, 2 ** 151), 0x00000001),   # 0.75 * 2**-149
    (Fraction(-1, 2 ** 151), 0x80000000),  # rounds to -0
    # Just above that midpoint, by less than a double can hold beside it.
    (Fraction(2 ** 60 + 1, 2 ** 210), 0x00000001),
]


@pytest.mark.parametrize("value,bits", ROUNDED_ONCE, ids=[str(v) for v, _ in ROUNDED_ONCE])
def test_exact_numbers_are_rounded_once(value, bits):
    # Veltrane's warm-up copies x[0..3]: the converted samples, bit for bit.
    got = veltrane.veltrane(np.array([value] * 4, dtype=object), 10)
    assert got.view(np.uint32)[0] == bits
