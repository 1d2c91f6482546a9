# Side by side in one R session: the package's call overhead over the C
# export, against stats::filter's recursive filter on the same recursion,
# and a stream's push.  Run from the project root with the package
# installed:  Rscript r/tools/bench.R
#
# Overhead: veltrane(x, 20) on 1,000 bars against the C export alone on
# the same bars (timed inside one .Call by a small helper compiled here,
# which calls Veltrane() in a loop).  stats::filter: SuperSmoother's
# recursion y[i] = c1 (x[i] + x[i-1])/2 + c2 y[i-1] + c3 y[i-2] as an
# input filter then a recursive filter, against super_smoother().
suppressPackageStartupMessages(library(veltrane))

median_time <- function(f, reps, rounds = 15) {
    times <- vapply(seq_len(rounds), function(r) {
        start <- proc.time()[["elapsed"]]
        for (i in seq_len(reps)) f()
        (proc.time()[["elapsed"]] - start) / reps
    }, 0)
    median(times)
}

# The export on its own, from C: n bars already in float32, `reps` calls.
helper <- local({
    dir <- tempfile("bench")
    dir.create(dir)
    source <- file.path(dir, "export_loop.c")
    include <- file.path(getwd(), "include")
    writeLines(c(
        "#include <R.h>", "#include <Rinternals.h>", "#include <stdlib.h>", "#include <time.h>",
        "void Veltrane(const float *input, int period, int count, float *output);",
        "SEXP export_loop(SEXP x, SEXP reps_) {",
        "    int n = LENGTH(x), reps = Rf_asInteger(reps_);",
        "    float *in = malloc(sizeof(float) * n), *out = malloc(sizeof(float) * n);",
        "    for (int i = 0; i < n; ++i) in[i] = (float)REAL(x)[i];",
        "    struct timespec a, b;",
        "    clock_gettime(CLOCK_MONOTONIC, &a);",
        "    for (int r = 0; r < reps; ++r) Veltrane(in, 20, n, out);",
        "    clock_gettime(CLOCK_MONOTONIC, &b);",
        "    free(in); free(out);",
        "    return Rf_ScalarReal(((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / reps);",
        "}"), source)
    so <- file.path(system.file("libs", package = "veltrane"), paste0("veltrane", .Platform$dynlib.ext))
    Sys.setenv(PKG_LIBS = shQuote(so), PKG_CPPFLAGS = paste0("-I", include))
    system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(source)), stdout = FALSE)
    dyn.load(file.path(dir, paste0("export_loop", .Platform$dynlib.ext)))
    function(x, reps) .Call("export_loop", x, as.integer(reps))
})

close <- read.csv("data/daily-ohlcv.csv")$Close
x1k <- close[1:1000]
c_call <- median(vapply(1:15, function(r) helper(x1k, 20000), 0))
# The timing loop's own cost (an R function called that does nothing),
# taken off the R-side figures below.
loop <- median_time(function() NULL, 20000)
r_call <- median_time(function() veltrane(x1k, 20), 20000) - loop

# SuperSmoother's recursion for stats::filter, its coefficients by the
# formulas of veltrane.h (1.414, 3.14159, 180 and 3.1415926535 are the
# header's constants; the platform's exp and cos here, whose last bits do
# not matter for timing).
period <- 10
a1 <- exp(-1.414 * 3.14159 / period)
c2 <- cos((1.414 * 180 / period) * (3.1415926535 / 180)) * 2 * a1
c3 <- -a1 * a1
c1 <- 1 - c2 - c3
# The convolution leaves NA at the first bar, which the recursion would
# carry to the end: that bar is set as a pair of equal samples gives it.
stats_ss <- function(x) {
    pairs <- stats::filter(x, c(c1 / 2, c1 / 2), sides = 1)
    pairs[1] <- c1 * x[1]
    stats::filter(pairs, c(c2, c3), method = "recursive")
}
x1m <- rep(close, length.out = 1e6)
ours_1k <- median_time(function() super_smoother(x1k, period), 5000)
stats_1k <- median_time(function() stats_ss(x1k), 2000)
ours_1m <- median_time(function() super_smoother(x1m, period), 10, rounds = 9)
stats_1m <- median_time(function() stats_ss(x1m), 3, rounds = 9)

s <- veltrane_stream("super_smoother", period)
v <- close[1000]
push <- median_time(function() stream_push(s, v), 100000) - loop

us <- function(t) sprintf("%.2f us", t * 1e6)
ms <- function(t) sprintf("%.2f ms", t * 1e3)
cat(sprintf("veltrane(x, 20), 1,000 bars:            %s (the C export alone %s: overhead %s)\n",
            us(r_call), us(c_call), us(r_call - c_call)))
cat(sprintf("super_smoother, 1,000 bars:             %s; stats::filter %s (%.1fx)\n",
            us(ours_1k), us(stats_1k), stats_1k / ours_1k))
cat(sprintf("super_smoother, 10^6 bars:              %s; stats::filter %s (%.1fx)\n",
            ms(ours_1m), ms(stats_1m), stats_1m / ours_1m))
cat(sprintf("stream_push:                            %s\n", us(push)))
