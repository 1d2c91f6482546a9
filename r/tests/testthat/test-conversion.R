# Each value is rounded once to the nearest float32, ties to even, on every
# path: a table of values and their float32 bits (worked out by hand from
# the formats), as seeds (copies of the input), in a single push and in long
# vectors, whose blocks of ordinary values take a faster path than the rest.

conversions <- list(
    list(3.4028234663852886e+38, "7f7fffff"),  # the largest float32
    list(3.4028235677973362e+38, "7f7fffff"),  # just below the midpoint to 2^128
    list(-3.4028235677973362e+38, "ff7fffff"),
    list(1 + 2^-24, "3f800000"),               # a tie: to the even significand, 1
    list(1 + 3 * 2^-24, "3f800002"),           # a tie: up, to the even one
    list(1 + 2^-24 + 2^-52, "3f800001"),       # just above the tie
    list(2^-149, "00000001"),                  # the smallest subnormal
    list(1.5 * 2^-149, "00000002"),            # a tie between subnormals: to even
    list(2^-150, "00000000"),                  # a tie with zero: to zero
    list(2^-150 + 2^-200, "00000001"),
    list(1e-310, "00000000"),                  # a subnormal double
    list(-0, "80000000"),
    list(0.1, "3dcccccd"),
    list(16777217, "4b800000"))                # 2^24 + 1: a tie, to even

test_that("values round once to the nearest float32, ties to even", {
    values <- vapply(conversions, `[[`, 0, 1)
    want <- hex_bits(vapply(conversions, `[[`, "", 2))
    for (k in seq_along(values)) {
        seeds <- veltrane(rep(values[k], 4), 20)
        expect_identical(bits(seeds), rep(want[k], 4), label = sprintf("%.17g", values[k]))
        expect_identical(bits(stream_push(veltrane_stream("super_smoother", 3), values[k])), want[k])
    }
    expect_identical(bits(veltrane(16777217L, 3)), hex_bits("4b800000"))
})

test_that("long vectors convert as one sample at a time does", {
    close <- from_bits(REFERENCE$series$close)[1:400]
    values <- vapply(conversions, `[[`, 0, 1)
    for (at in c(1, 63, 64, 65, 130, 257, 400)) {
        x <- close
        x[at + seq_along(values) - 1] <- values
        x <- x[1:400]
        for (f in c("veltrane", "high_pass")) {
            s <- veltrane_stream(f, 10)
            pushed <- vapply(x, function(v) stream_push(s, v), 0)
            whole <- if (f == "veltrane") veltrane(x, 10) else high_pass(x, 10)
            expect_identical(bits(whole), bits(pushed), label = paste(f, at))
        }
    }
})
