# Every case of the shared table, bit for bit: one series under one period
# set (the export's call), then the same cases as sweeps and blocks (the
# engine's batch calls).

test_that("every case of the shared table has its bits", {
    for (case in REFERENCE$cases) {
        x <- from_bits(REFERENCE$series[[case$series]])
        got <- bits(apply_case(case$filter, x, case$periods))
        expect_identical(got, quieted(case$bits),
                         label = paste(case$filter, paste(case$periods, collapse = ","), case$series))
    }
})

test_that("a sweep of periods gives each period's column bit for bit", {
    groups <- split(REFERENCE$cases, vapply(REFERENCE$cases, function(c)
        paste(c$filter, c$series, length(c$periods)), ""))
    for (group in groups) {
        filter <- group[[1]]$filter
        x <- from_bits(REFERENCE$series[[group[[1]]$series]])
        if (filter == "BandPass") {
            hp <- vapply(group, function(c) c$periods[[1]], 0)
            ss <- vapply(group, function(c) c$periods[[2]], 0)
            y <- band_pass(x, hp, ss, any_period = TRUE)
        } else {
            y <- FUNCTIONS[[filter]](x, vapply(group, function(c) c$periods, 0), any_period = TRUE)
        }
        if (length(group) == 1L) y <- matrix(y)
        expect_identical(dim(y), c(length(x), length(group)))
        for (k in seq_along(group))
            expect_identical(bits(y[, k]), quieted(group[[k]]$bits),
                             label = paste(filter, paste(group[[k]]$periods, collapse = ","),
                                           group[[k]]$series, "in a sweep"))
    }
})

test_that("a block of series gives each column's bits, on one thread and on many", {
    close <- from_bits(REFERENCE$series$close)
    # 48 series of 5550 bars: enough samples for the engine to share them
    # out among threads.
    block <- cbind(close, rev(close), -close, vapply(1:45, function(k) close * (1 + k / 64), close))
    for (filter in c("Veltrane", "SuperSmoother", "HighPass", "BandPass")) {
        periods <- if (filter == "BandPass") c(48, 10) else 20
        one <- apply_case(filter, block, periods, threads = 1)
        many <- apply_case(filter, block, periods, threads = 4)
        expect_identical(bits(one), bits(many))
        for (j in seq_len(ncol(block)))
            expect_identical(bits(one[, j]), bits(apply_case(filter, block[, j], periods)))
    }
    expected <- Filter(function(c) c$filter == "Veltrane" && c$series == "close" &&
                           identical(c$periods, 20), REFERENCE$cases)[[1]]$bits
    expect_identical(bits(veltrane(block, 20)[, 1]), expected)
})

test_that("a fork() child runs batches on contexts of its own", {
    skip_on_os("windows")
    skip_if_not_installed("parallel")
    close <- from_bits(REFERENCE$series$close)
    block <- vapply(1:40, function(k) close * (1 + k / 64), close)
    parent <- veltrane(block, 20, threads = 2)  # the context is made here, in the parent
    children <- parallel::mclapply(1:2, function(i) bits(veltrane(block, 20, threads = 2)),
                                   mc.cores = 2)
    for (child in children) expect_identical(child, bits(parent))
})
