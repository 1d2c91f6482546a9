\name{veltrane_threads}
\alias{veltrane_threads}
\title{Threads of the batch calls}
\description{
The number of threads a block or sweep call given \code{threads} runs on at
most.  The package keeps one set of worker threads per number asked for,
started on first use and kept for the session; in a child process made by
\code{fork()} (as \code{parallel::mclapply} does) a new set is started.
}
\usage{
veltrane_threads(threads = NULL)
}
\arguments{
  \item{threads}{1 to 4096, or \code{NULL} for one per processor.}
}
\value{An integer.}
\examples{
veltrane_threads()
veltrane_threads(2)
}
