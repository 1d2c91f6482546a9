# Streams: any split of a series into pushes and blocks gives the one-shot
# call's bits; snapshots, copies and saveRDS carry a stream on.

close <- from_bits(REFERENCE$series$close)[1:700]
kinds <- list(list("veltrane", 20), list("super_smoother", 10), list("high_pass", 48),
              list("band_pass", 48, 10))
one_shot <- function(kind, x)
    switch(kind[[1]], veltrane = veltrane(x, kind[[2]]), super_smoother = super_smoother(x, kind[[2]]),
           high_pass = high_pass(x, kind[[2]]), band_pass = band_pass(x, kind[[2]], kind[[3]]))
new <- function(kind) veltrane_stream(kind[[1]], kind[[2]], if (length(kind) > 2) kind[[3]])

test_that("random splits into blocks and pushes give the one-shot bits", {
    set.seed(20)
    for (kind in kinds) {
        want <- bits(one_shot(kind, close))
        for (trial in 1:5) {
            s <- new(kind)
            got <- numeric(0)
            i <- 0L
            while (i < length(close)) {
                size <- min(sample(c(0:5, 50, 300), 1), length(close) - i)
                if (size == 1L && runif(1) < 0.5) {
                    got <- c(got, stream_push(s, close[i + 1L]))
                } else {
                    got <- c(got, stream_run(s, close[i + seq_len(size)]))
                }
                i <- i + size
            }
            expect_identical(bits(got), want, label = paste(kind[[1]], "split", trial))
        }
    }
})

test_that("snapshots, copies and saveRDS go on with the same bits", {
    for (kind in kinds) {
        want <- bits(one_shot(kind, close))
        s <- new(kind)
        first <- stream_run(s, close[1:333])
        snapshot <- stream_snapshot(s)
        expect_type(snapshot, "raw")
        expect_length(snapshot, 52L)
        expect_identical(snapshot[1:4], charToRaw("VLTS"))
        copy <- stream_copy(s)
        file <- tempfile(fileext = ".rds")
        saveRDS(s, file)
        rest <- close[334:700]
        expect_identical(bits(c(first, stream_run(stream_restore(snapshot), rest))), want)
        expect_identical(bits(c(first, stream_run(readRDS(file), rest))), want)
        expect_identical(bits(c(first, stream_run(copy, rest))), want)
        expect_identical(bits(c(first, stream_run(s, rest))), want)
        unlink(file)
        stream_reset(s)
        expect_identical(stream_info(s)$count, 0)
        expect_identical(bits(stream_run(s, close)), want)
    }
    info <- stream_info(veltrane_stream("band_pass", 48, 10))
    expect_identical(info[c("filter", "periods", "name")],
                     list(filter = "band_pass", periods = c(48L, 10L), name = "BandPass(48,10)"))
    expect_output(print(veltrane_stream("veltrane", 20)), "<veltrane_stream Veltrane\\(20\\), 0 samples fed>")
})

test_that("a block keeps its class and index", {
    skip_if_not_installed("zoo")
    z <- zoo::zoo(close[1:10], as.Date("2024-01-01") + 0:9)
    y <- stream_run(veltrane_stream("veltrane", 3), z)
    expect_s3_class(y, "zoo")
    expect_identical(zoo::index(y), zoo::index(z))
    expect_identical(bits(zoo::coredata(y)), bits(veltrane(close[1:10], 3)))
})

test_that("bad streams, samples and snapshots are refused", {
    s <- veltrane_stream("veltrane", 20)
    snapshot <- stream_snapshot(s)
    damaged <- snapshot
    damaged[20] <- as.raw(bitwXor(as.integer(damaged[20]), 1L))
    refused <- list(
        list(quote(veltrane_stream("smooth", 20)), "filter must be one of"),
        list(quote(veltrane_stream(NA, 20)), "filter must be one of"),
        list(quote(veltrane_stream("veltrane", 0)), "period = 0: a period is at least 1 bar"),
        list(quote(veltrane_stream("veltrane", c(3, 5))), "period must be one period"),
        list(quote(veltrane_stream("veltrane", 20, 10)), "Veltrane takes one period"),
        list(quote(veltrane_stream("band_pass", 48)), "band_pass takes two periods"),
        list(quote(veltrane_stream("band_pass", 48, 2.5)), "ss_period = 2.5 is not a whole number"),
        list(quote(stream_push(s, c(1, 2))), "push takes one number"),
        list(quote(stream_push(s, "1")), "push takes one number, not character"),
        list(quote(stream_push(s, NULL)), "push takes one number, not NULL"),
        list(quote(stream_push(s, NA)), "push takes one number, not logical"),
        list(quote(stream_push(s, NA_real_)), "missing value at position 1"),
        list(quote(stream_push(s, 1e39)), "beyond the float32 range"),
        list(quote(stream_run(s, c(1, NA), missing = "previous")), "not offered for a stream's blocks"),
        list(quote(stream_run(s, cbind(1:3, 1:3))), "a stream is one series: x has 2 columns"),
        list(quote(stream_run(s, list(1))), "not a list"),
        list(quote(stream_push(list(), 1)), "stream must be a veltrane_stream"),
        list(quote(stream_push(new.env(), 1)), "stream must be a veltrane_stream"),
        list(quote(stream_push(structure(new.env(), class = "veltrane_stream"), 1)), "holds no state"),
        list(quote(stream_restore(damaged)), "CRC"),
        list(quote(stream_restore(snapshot[1:40])), "not a snapshot the engine restores"),
        list(quote(stream_restore(raw(0))), "not a snapshot the engine restores"),
        list(quote(stream_restore("VLTS")), "snapshot must be a raw vector"),
        list(quote(stream_restore(NULL)), "snapshot must be a raw vector"),
        list(quote(stream_restore(snapshot, "veltrane", 21)),
             "the snapshot holds another filter or other periods than Veltrane\\(21\\)"),
        list(quote(stream_restore(snapshot, "high_pass", 20)), "than HighPass\\(20\\)"),
        list(quote(stream_restore(snapshot, "band_pass", 20, 10)), "than BandPass\\(20,10\\)"),
        list(quote(stream_restore(snapshot, "veltrane")), "period must be a whole number, not NULL"),
        list(quote(stream_restore(snapshot, "veltrane", 20, 10)), "Veltrane takes one period"),
        list(quote(stream_restore(snapshot, period = 20)), "give the filter"),
        list(quote(stream_restore(snapshot, "smooth", 20)), "filter must be one of"),
        list(quote(stream_restore(damaged, "veltrane", 20)), "CRC"))
    for (case in refused)
        expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
    # A state whose bytes were damaged (a file edited by hand) is refused
    # by the engine, not followed.
    broken <- stream_copy(s)
    state <- get("state", envir = broken)
    state[57:60] <- as.raw(c(9, 0, 0, 0))  # the filter field
    assign("state", state, envir = broken)
    expect_error(stream_push(broken, 1), "not a state made by")
    expect_identical(stream_push(stream_restore(snapshot), 1), 1)
    expect_identical(stream_push(stream_restore(snapshot, "veltrane", 20), 1), 1)
    zero <- stream_snapshot(veltrane_stream("band_pass", 0, -3, any_period = TRUE))
    expect_identical(stream_info(stream_restore(zero, "band_pass", 0, -3))$periods, c(0L, -3L))
})
