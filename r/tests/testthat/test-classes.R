# The result has the class, index, dimnames and attributes of x; a sweep
# a column per period, named as the tool names them.

x <- c(3.08, 3.11, 3.09, 3.10, 3.11, 3.12, 3.15, 3.13)

test_that("vectors, matrices and their attributes are kept", {
    named <- setNames(x, paste0("d", seq_along(x)))
    y <- veltrane(named, 3)
    expect_identical(names(y), names(named))
    expect_identical(bits(unname(y)), bits(veltrane(x, 3)))
    m <- matrix(c(x, rev(x)), ncol = 2, dimnames = list(NULL, c("AAA", "BBB")))
    attr(m, "note") <- "kept"
    y <- super_smoother(m, 3)
    expect_identical(attributes(y), attributes(m))
    expect_true(is.double(veltrane(1:8, 3)))
    expect_identical(bits(veltrane(1:8, 3)), bits(veltrane(as.double(1:8), 3)))
    t <- ts(x, start = c(2020, 1), frequency = 12)
    expect_identical(tsp(high_pass(t, 3)), tsp(t))
    for (empty in list(numeric(0), integer(0), matrix(numeric(0), 0, 2), matrix(numeric(0), 5, 0)))
        expect_identical(dim(veltrane(empty, 3)), dim(empty))
})

test_that("a sweep gives a column per period, named as the tool names them", {
    y <- veltrane(x, c(3, 5))
    expect_identical(colnames(y), c("Veltrane(3)", "Veltrane(5)"))
    expect_identical(colnames(band_pass(x, c(48, 40), c(10, 8))), c("BandPass(48,10)", "BandPass(40,8)"))
    expect_identical(colnames(band_pass(x, 48, c(10, 8))), c("BandPass(48,10)", "BandPass(48,8)"))
    m <- cbind(AAA = x, BBB = rev(x))
    expect_identical(colnames(veltrane(m, c(3, 5))),
                     c("Veltrane(3).AAA", "Veltrane(3).BBB", "Veltrane(5).AAA", "Veltrane(5).BBB"))
    expect_identical(colnames(veltrane(unname(m), c(3, 5))),
                     c("Veltrane(3).1", "Veltrane(3).2", "Veltrane(5).1", "Veltrane(5).2"))
    expect_identical(rownames(veltrane(setNames(x, letters[1:8]), c(3, 5))), letters[1:8])
    long <- cbind(x, x)
    colnames(long) <- c(strrep("\u00e9", 2000), NA)
    expect_identical(colnames(veltrane(long, c(3, 5)))[c(1, 4)],
                     c(paste0("Veltrane(3).", strrep("\u00e9", 2000)), "Veltrane(5).2"))
    quarters <- ts(x, start = 2020, frequency = 4)
    swept <- high_pass(quarters, c(3, 5))
    expect_identical(tsp(swept), tsp(quarters))
    expect_identical(bits(unclass(swept)[, 2]), bits(high_pass(x, 5)))
    block <- ts(cbind(a = x, b = rev(x)), start = 2020, frequency = 4)
    expect_identical(tsp(veltrane(block, c(3, 5))), tsp(block))
    expect_identical(colnames(veltrane(block, c(3, 5)))[4], "Veltrane(5).b")
})

test_that("xts and zoo series keep their index, class and attributes", {
    skip_if_not_installed("zoo")
    skip_if_not_installed("xts")
    days <- as.Date("2024-01-01") + 0:7
    z <- zoo::zoo(x, days)
    for (f in list(veltrane, super_smoother, high_pass)) {
        y <- f(z, 3)
        expect_s3_class(y, "zoo")
        expect_identical(zoo::index(y), days)
        expect_identical(bits(zoo::coredata(y)), bits(f(x, 3)))
    }
    xs <- xts::xts(cbind(AAA = x, BBB = rev(x)), days, tzone = "UTC")
    xts::xtsAttributes(xs) <- list(source = "test")
    y <- band_pass(xs, 4, 3)
    expect_s3_class(y, "xts")
    expect_identical(attributes(y), attributes(xs))
    expect_identical(bits(zoo::coredata(y)[, 2]), bits(band_pass(rev(x), 4, 3)))
    swept <- veltrane(xs, c(3, 5))
    expect_s3_class(swept, "xts")
    expect_identical(zoo::index(swept), zoo::index(xs))
    expect_identical(xts::xtsAttributes(swept), list(source = "test"))
    expect_identical(colnames(swept), c("Veltrane(3).AAA", "Veltrane(3).BBB", "Veltrane(5).AAA", "Veltrane(5).BBB"))
    expect_identical(bits(zoo::coredata(swept)[, 4]), bits(veltrane(rev(x), 5)))
    one <- super_smoother(xs[, 1], c(3, 5))
    expect_identical(colnames(one), c("SuperSmoother(3)", "SuperSmoother(5)"))
    expect_s3_class(veltrane(z, c(3, 5)), "zoo")
    expect_identical(zoo::index(veltrane(z, c(3, 5))), days)
})
