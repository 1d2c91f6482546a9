# NA is R's missing value, handled as missing= says; NaN is a value, and
# a computed NaN comes back as NaN (not NA).

test_that("NA follows missing=, NaN is a value", {
    x <- c(1, 2, NA, 4, 5, 6, 7, 8)
    expect_error(veltrane(x, 3), "missing value at position 3 \\(missing = \"previous\" repeats")
    expect_identical(bits(veltrane(x, 3, missing = "previous")),
                     bits(veltrane(c(1, 2, 2, 4, 5, 6, 7, 8), 3)))
    nan <- veltrane(x, 3, missing = "nan")
    expect_identical(bits(nan)[3], hex_bits("7fc00000"))
    expect_true(all(is.nan(nan[5:8])) && !any(is.na(nan[5:8]) & !is.nan(nan[5:8])))
    expect_error(veltrane(c(NA, 1, 2), 3, missing = "previous"),
                 "missing value at position 1, before the first value: missing = \"previous\" has nothing to repeat")
    expect_error(veltrane(c(1L, NA, 3L), 3), "missing value at position 2")
    expect_identical(bits(veltrane(c(1L, NA, 3L, 4L, 5L), 3, missing = "previous")),
                     bits(veltrane(c(1, 1, 3, 4, 5), 3)))
    # The first fault in the series is the one named.
    expect_error(veltrane(c(1, 1e39, NA), 3), "value 1e\\+39 at position 2")
    expect_error(veltrane(c(1, NA, 1e39), 3, missing = "nan"), "value 1e\\+39 at position 3")
    # NaN is a value in every mode: it enters the recursion.
    y <- veltrane(c(1, 2, 3, 4, NaN, 6, 7), 3)
    expect_true(all(is.nan(y[5:7])))
    expect_identical(bits(y)[5:7], rep(hex_bits("7fc00000"), 3))
})

test_that("in a block, the missing rule applies to each column, and errors name it", {
    m <- cbind(a = c(1, 2, 3, 4, 5), b = c(1, NA, 3, 4, 5))
    expect_error(veltrane(m, 3), "column 'b': missing value at position 2")
    expect_identical(bits(veltrane(m, 3, missing = "previous")[, 2]),
                     bits(veltrane(c(1, 1, 3, 4, 5), 3)))
    expect_error(veltrane(cbind(c(NA, 1), c(1, 2)), 3, missing = "previous"),
                 "column 1: missing value at position 1, before the first value")
})
