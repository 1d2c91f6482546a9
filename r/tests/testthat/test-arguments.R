# The argument rules of every interface (docs/arguments.md), and hostile
# arguments: each is refused with an error naming what is wrong, never a
# crash nor a result.

x <- c(10, 11, 12, 11, 10, 9, 10, 11)

test_that("periods are whole numbers of at least 1 within 32 bits", {
    refused <- list(
        list(0, "period = 0: a period is at least 1 bar \\(any_period = TRUE"),
        list(-5L, "period = -5: a period is at least 1 bar"),
        list(2.5, "period = 2.5 is not a whole number"),
        list(2^31, "period = 2147483648 is outside the 32-bit range"),
        list(-2^31 - 1, "period = -2147483649 is outside the 32-bit range"),
        list(1e300, "outside the 32-bit range"),
        list(Inf, "period = Inf is outside the 32-bit range"),
        list(-Inf, "outside the 32-bit range"),
        list(NA, "period must be a whole number, not logical"),
        list(NA_real_, "period is NA"),
        list(NA_integer_, "period is NA"),
        list(NaN, "period is NaN"),
        list(TRUE, "not logical"),
        list("20", "not character"),
        list(list(20), "not a list"),
        list(NULL, "not NULL"),
        list(20i, "not complex"),
        list(factor(20), "not a factor"),
        list(numeric(0), "period is empty"),
        list(c(10, 0), "period\\[2\\] = 0: a period is at least 1 bar"),
        list(c(10, 1.5), "period\\[2\\] = 1.5 is not a whole number"))
    for (case in refused)
        expect_error(veltrane(x, case[[1]]), case[[2]], label = deparse(case[[1]]))
    for (p in list(20, 20L, 2^31 - 1, c(3, 5))) expect_no_error(veltrane(x, p))
    for (p in list(0, -1, -2^31, 2^31 - 1)) expect_no_error(high_pass(x, p, any_period = TRUE))
    expect_error(band_pass(x, 48), "ss_period")
    expect_error(band_pass(x, 48, 0), "ss_period = 0: a period is at least 1 bar")
    expect_error(band_pass(x, c(48, 40, 30), c(10, 8)), "hp_period has 3 periods and ss_period 2")
    expect_error(band_pass(x, "48", 10), "hp_period must be a whole number, not character")
})

test_that("the series is numbers, a vector or a matrix", {
    refused <- list(
        list(NULL, "not NULL"), list(list(1, 2), "not a list"),
        list(data.frame(a = 1:8), "not a data frame \\(as.matrix"),
        list(c(TRUE, FALSE), "not logical"), list(letters, "not character"),
        list(factor(1:8), "not a factor"), list(1i, "not complex"), list(as.raw(1:8), "not raw"),
        list(sum, "not a function"), list(globalenv(), "not an environment"),
        list(array(1, c(2, 2, 2)), "x has 3 dimensions"))
    for (case in refused)
        expect_error(veltrane(case[[1]], 3), case[[2]], label = deparse(case[[1]])[1])
})

test_that("values beyond the float32 range are refused by position; infinities pass", {
    expect_error(veltrane(c(1, 2, 1e39), 3),
                 "value 1e\\+39 at position 3 is beyond the float32 range")
    expect_error(veltrane(c(1, -3.4028235677973366e+38), 3), "at position 2")
    expect_error(veltrane(cbind(a = 1:3, b = c(1, 2, 1e300)), 3),
                 "column 'b': value 1e\\+300 at position 3")
    expect_error(veltrane(cbind(1:3, c(1, 2, 1e300)), 3), "column 2: value")
    # The largest double that rounds to a finite float32, and infinities.
    below <- 3.4028235677973362e+38
    expect_identical(bits(veltrane(c(below, -below), 3)), hex_bits(c("7f7fffff", "ff7fffff")))
    expect_identical(bits(veltrane(c(Inf, -Inf), 3)), hex_bits(c("7f800000", "ff800000")))
})

test_that("the other arguments are checked", {
    expect_error(veltrane(x, 3, missing = "drop"), "missing must be one of \"error\", \"previous\", \"nan\", not \"drop\"")
    expect_error(veltrane(x, 3, missing = NA_character_), "missing must be one string")
    expect_error(veltrane(x, 3, missing = c("error", "nan")), "missing must be one string")
    expect_error(veltrane(x, 3, any_period = NA), "any_period must be TRUE or FALSE")
    expect_error(veltrane(x, 3, any_period = "yes"), "any_period must be TRUE or FALSE")
    for (t in list(0, -1, 4097, 2^31, 1.5, Inf))
        expect_error(veltrane(x, 3, threads = t), "give 1 to 4096 threads", label = format(t))
    expect_error(veltrane(x, 3, threads = NA), "threads must be a whole number or NULL, not logical")
    expect_error(veltrane(x, 3, threads = NA_real_), "threads is NA")
    expect_error(veltrane(x, 3, threads = "2"), "not character")
    expect_error(veltrane(x, 3, threads = c(1, 2)), "threads must be one number")
    expect_identical(veltrane_threads(3), 3L)
})

test_that("empty series and empty period vectors", {
    expect_identical(dim(veltrane(numeric(0), c(3, 5))), c(0L, 2L))
    expect_identical(colnames(veltrane(numeric(0), c(3, 5))), c("Veltrane(3)", "Veltrane(5)"))
    expect_error(veltrane(1:4, integer(0)), "period is empty")
    expect_error(band_pass(1:4, 48, numeric(0)), "ss_period is empty")
    # 2^16 series under 2^16 periods: more columns than a matrix has.
    expect_error(veltrane(matrix(numeric(0), 0, 2^16), rep(20, 2^16)),
                 "65536 series under 65536 period sets are more columns than R's matrices hold")
})
