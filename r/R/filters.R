# The four filters.  Each is one .Call: the compiled code checks every
# argument (with the messages of docs/arguments.md), converts the series
# once to float32, filters it and gives the result x's class and
# attributes, so that a call on a short series costs little more than the
# C call itself.

veltrane <- function(x, period, missing = "error", any_period = FALSE, threads = NULL)
    .Call(vt_filter, 1L, x, period, NULL, missing, any_period, threads)

super_smoother <- function(x, period, missing = "error", any_period = FALSE, threads = NULL)
    .Call(vt_filter, 2L, x, period, NULL, missing, any_period, threads)

high_pass <- function(x, period, missing = "error", any_period = FALSE, threads = NULL)
    .Call(vt_filter, 3L, x, period, NULL, missing, any_period, threads)

band_pass <- function(x, hp_period, ss_period, missing = "error", any_period = FALSE,
                      threads = NULL)
    .Call(vt_filter, 4L, x, hp_period, ss_period, missing, any_period, threads)

# The number of threads a batch call with this threads= runs on at most.
veltrane_threads <- function(threads = NULL)
    .Call(vt_threads, threads)
