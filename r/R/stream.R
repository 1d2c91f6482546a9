# Live bars: a stream is one filter, its periods, and the place it has
# reached in a series.  The state is held in the stream (an environment)
# as the engine's bytes, so a stream goes through saveRDS and readRDS as
# it is.

.filters <- c(veltrane = 1L, super_smoother = 2L, high_pass = 3L, band_pass = 4L)

veltrane_stream <- function(filter, period, ss_period = NULL, any_period = FALSE) {
    if (!is.character(filter) || length(filter) != 1L || is.na(filter) ||
        !(filter %in% names(.filters)))
        stop("filter must be one of \"veltrane\", \"super_smoother\", \"high_pass\", ",
             "\"band_pass\"", call. = FALSE)
    .Call(vt_stream_new, .filters[[filter]], period, ss_period, any_period)
}

stream_push <- function(stream, x, missing = "error")
    .Call(vt_stream_push, stream, x, missing)

stream_run <- function(stream, x, missing = "error")
    .Call(vt_stream_run, stream, x, missing)

stream_reset <- function(stream) {
    .Call(vt_stream_reset, stream)
    invisible(stream)
}

stream_copy <- function(stream)
    .Call(vt_stream_copy, stream)

stream_snapshot <- function(stream)
    .Call(vt_stream_snapshot, stream)

# With filter (and its periods), the snapshot must hold them: a checkpoint
# of another series is refused.
stream_restore <- function(snapshot, filter = NULL, period = NULL, ss_period = NULL) {
    id <- NULL
    if (!is.null(filter)) {
        if (!is.character(filter) || length(filter) != 1L || is.na(filter) ||
            !(filter %in% names(.filters)))
            stop("filter must be one of \"veltrane\", \"super_smoother\", \"high_pass\", ",
                 "\"band_pass\"", call. = FALSE)
        id <- .filters[[filter]]
    }
    .Call(vt_stream_restore, snapshot, id, period, ss_period)
}

# What the stream is: its filter's name, periods and the samples fed.
stream_info <- function(stream) {
    info <- .Call(vt_stream_info, stream)
    filter <- names(.filters)[info[[1L]]]
    periods <- if (filter == "band_pass") info[2:3] else info[[2L]]
    list(filter = filter,
         periods = as.integer(periods),
         name = sprintf("%s(%s)", c("Veltrane", "SuperSmoother", "HighPass", "BandPass")[info[[1L]]],
                        paste(as.integer(periods), collapse = ",")),
         count = info[[4L]])
}

print.veltrane_stream <- function(x, ...) {
    info <- stream_info(x)
    cat(sprintf("<veltrane_stream %s, %.0f samples fed>\n", info$name, info$count))
    invisible(x)
}
