\name{veltrane_stream}
\alias{veltrane_stream}
\alias{stream_push}
\alias{stream_run}
\alias{stream_reset}
\alias{stream_copy}
\alias{stream_snapshot}
\alias{stream_restore}
\alias{stream_info}
\alias{print.veltrane_stream}
\title{Live bars: a filter that continues a series}
\description{
A stream is one filter with its periods and the place it has reached in a
series.  Fed bar by bar (\code{stream_push}) or block by block
(\code{stream_run}), it gives each bar's output as the bar comes, and the
outputs of any split of a series are bit for bit those of the one-shot call
on the whole series.
}
\usage{
veltrane_stream(filter, period, ss_period = NULL, any_period = FALSE)
stream_push(stream, x, missing = "error")
stream_run(stream, x, missing = "error")
stream_reset(stream)
stream_copy(stream)
stream_snapshot(stream)
stream_restore(snapshot, filter = NULL, period = NULL, ss_period = NULL)
stream_info(stream)
\method{print}{veltrane_stream}(x, ...)
}
\arguments{
  \item{filter}{\code{"veltrane"}, \code{"super_smoother"}, \code{"high_pass"}
    or \code{"band_pass"}.  For \code{stream_restore}, optional: the filter
    the snapshot must hold, with its periods (any 32-bit values).}
  \item{period, ss_period}{one period each, as for \code{\link{veltrane}};
    \code{ss_period} for \code{"band_pass"} alone (\code{period} is then the
    high-pass period).}
  \item{any_period}{as for \code{\link{veltrane}}.}
  \item{stream}{a stream made by \code{veltrane_stream} or
    \code{stream_restore}.}
  \item{x}{\code{stream_push}: one number; \code{stream_run}: a numeric
    vector or a series of one column (matrix, \code{xts}, \code{zoo}).  For
    \code{print}, the stream.}
  \item{missing}{\code{"error"} or \code{"nan"}, as for
    \code{\link{veltrane}}; \code{"previous"} is not offered, as a block's
    first missing value would need the block before.}
  \item{snapshot}{a raw vector made by \code{stream_snapshot}.}
  \item{...}{unused.}
}
\details{
A stream is an environment: it is changed where it lies by
\code{stream_push}, \code{stream_run} and \code{stream_reset}, and an
assignment gives another name for the same stream; \code{stream_copy} gives
an independent one at the same place.  \code{saveRDS} and \code{readRDS}
carry a stream as it is (its state's bytes, in this machine's byte order).
\code{stream_snapshot} gives the engine's 52-byte snapshot (the same on
every platform, with a CRC); \code{stream_restore} makes a stream of one,
refusing a damaged or foreign one, and, given \code{filter} and its
periods, one of another filter or other periods.
}
\value{
\code{stream_push}: the bar's output (a double).  \code{stream_run}: the
outputs, of the class and attributes of \code{x}.  \code{veltrane_stream},
\code{stream_copy}, \code{stream_restore}: a stream.  \code{stream_reset}:
the stream, invisibly.  \code{stream_snapshot}: a raw vector of 52 bytes.
\code{stream_info}: a list of \code{filter}, \code{periods}, \code{name}
(\code{"SuperSmoother(10)"}) and \code{count}, the bars fed.
}
\examples{
close <- read.csv(system.file("extdata", "daily-ohlcv.csv", package = "veltrane"))$Close
s <- veltrane_stream("super_smoother", 10)
head(stream_run(s, close[1:100]))
stream_push(s, close[101])
saved <- stream_snapshot(s)
later <- stream_restore(saved, "super_smoother", 10)
identical(stream_push(later, close[102]), stream_push(s, close[102]))
file <- tempfile(fileext = ".rds")
saveRDS(s, file)
stream_info(readRDS(file))
unlink(file)
}
