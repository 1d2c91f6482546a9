\name{veltrane}
\alias{veltrane}
\alias{super_smoother}
\alias{high_pass}
\alias{band_pass}
\title{Recursive two-pole filters, bit for bit the library's}
\description{
The four filters of the Veltrane library on a numeric vector, a matrix (one
series per column, bars along the rows), an \pkg{xts} or a \pkg{zoo} series.
\code{veltrane} is the low-lag smoother (the input minus \code{high_pass} of
the same period), \code{super_smoother} a low-pass smoother of the mean of
neighbouring bars, \code{high_pass} removes what is slower than the period,
\code{band_pass} is \code{high_pass} then \code{super_smoother}.
}
\usage{
veltrane(x, period, missing = "error", any_period = FALSE, threads = NULL)
super_smoother(x, period, missing = "error", any_period = FALSE, threads = NULL)
high_pass(x, period, missing = "error", any_period = FALSE, threads = NULL)
band_pass(x, hp_period, ss_period, missing = "error", any_period = FALSE,
          threads = NULL)
}
\arguments{
  \item{x}{a numeric (double or integer) vector, matrix, \code{ts}, \code{xts}
    or \code{zoo} series, oldest bar first.}
  \item{period, hp_period, ss_period}{the period in bars: whole numbers
    (integers, or doubles of whole value) within 32 bits, at least 1.  A
    vector of several gives a column per period.  \code{band_pass} pairs
    \code{hp_period[k]} with \code{ss_period[k]}, a single value of either
    going with every value of the other.}
  \item{missing}{what an \code{NA} does: \code{"error"} refuses it, naming its
    position; \code{"previous"} repeats the last value before it (an
    \code{NA} first is still an error); \code{"nan"} passes NaN, which the
    recursion then carries into every later output.  \code{NaN} itself is a
    value, never missing.}
  \item{any_period}{\code{TRUE} passes any 32-bit period to the library as it
    is: 0 gives NaN after the warm-up, a negative period grows without
    bound.}
  \item{threads}{for blocks and sweeps: at most this many threads (1 to
    4096), \code{NULL} one per processor.}
}
\details{
Each value is rounded once to the nearest float32 (ties to even); a finite
value too large for float32 (3.4028235677973366e+38 and beyond in magnitude)
is an error naming its position, infinities pass.  The results are R doubles
holding the library's float32 outputs exactly, bit for bit what the C
exports give on every platform.  The first four outputs are seeds: copies of
the input (\code{veltrane}, \code{super_smoother}) or 0 (\code{high_pass},
\code{band_pass}).  A NaN computed from the fifth bar on comes back as NaN,
never \code{NA}.

One series under one period is the C export's call.  Blocks (a matrix of
several columns) and sweeps (several periods) go to the engine's batch
calls, on up to \code{threads} threads, with the same bits as the
column-by-column calls.
}
\value{
Under one period (or pair), an object of the class, shape and attributes of
\code{x} (its index for \code{xts} and \code{zoo}), as doubles.  Under
several, a matrix (an \code{xts} or \code{zoo} one for such an \code{x})
with a column per period named as the command-line tool names it:
\code{"Veltrane(20)"}, \code{"BandPass(48,10)"}; for a block, the periods one
after the other, each with every series: \code{"Veltrane(20).AAA"}.
}
\seealso{\code{\link{veltrane_stream}} for live bars.}
\examples{
bars <- read.csv(system.file("extdata", "daily-ohlcv.csv", package = "veltrane"))
close <- bars$Close
smooth <- veltrane(close, 20)
tail(cbind(close, smooth))
band <- band_pass(close, 48, 10)
sweep <- super_smoother(close, c(10, 20, 40))
colnames(sweep)
if (requireNamespace("xts", quietly = TRUE)) {
    series <- xts::xts(close, as.Date(bars$Date))
    tail(high_pass(series, 48))
}
try(veltrane(close, 0))
veltrane(c(1, 2, NA, 4, 5, 6), 3, missing = "previous")
}
