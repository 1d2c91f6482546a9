# The shared table of expected bits (tests/data/reference.txt of the
# project, copied beside these tests by tools/prepare.sh), and the bit views
# the tests compare through: a result's float32 bit patterns as integers,
# never a tolerance.

# Bit patterns are held as doubles, 0 to 2^32 - 1 (an R integer has no
# 0x80000000, its NA).

# The float32 bit patterns of doubles holding float32 values (writeBin's
# size = 4 stores each as a float32, exactly for such values; readBin's
# integer NA is the pattern 0x80000000).
bits <- function(y) {
    i <- readBin(writeBin(as.double(y), raw(), size = 4), "integer", size = 4, n = length(y))
    as.double(ifelse(is.na(i), 2^31, ifelse(i < 0, i + 2^32, i)))
}

# Doubles holding the float32 values of bit patterns.
from_bits <- function(b) {
    i <- suppressWarnings(as.integer(ifelse(b >= 2^31, b - 2^32, b)))  # 0x80000000: NA
    readBin(writeBin(i, raw(), size = 4), "double", size = 4, n = length(b))
}

# "7fc00000" -> its bit pattern.
hex_bits <- function(words)
    strtoi(substr(words, 1, 4), 16L) * 65536 + strtoi(substr(words, 5, 8), 16L)

read_reference <- function(path = test_path("reference.txt")) {
    lines <- readLines(path)
    lines <- strsplit(trimws(lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]), "[[:space:]]+")
    series <- list()
    cases <- list()
    i <- 1L
    while (i <= length(lines)) {
        head <- lines[[i]]
        n <- as.integer(head[length(head)])
        words <- character(0)
        i <- i + 1L
        while (length(words) < n) {
            words <- c(words, lines[[i]])
            i <- i + 1L
        }
        if (head[1] == "series") {
            series[[head[2]]] <- hex_bits(words)
        } else {
            cases[[length(cases) + 1L]] <- list(
                filter = head[2], periods = as.numeric(head[3:(length(head) - 2L)]),
                series = head[length(head) - 1L], bits = hex_bits(words))
        }
    }
    list(series = series, cases = cases)
}

REFERENCE <- read_reference()

# An R double cannot carry a float32 signalling NaN: converting one to a
# double quiets it (sets the quiet bit, 0x00400000), so a seed copied from
# such an input comes back quiet, its other bits kept.
quieted <- function(b) {
    nan <- b %% 2^31 > 2139095040  # above 0x7F800000 (infinity) in magnitude
    quiet <- floor(b / 2^22) %% 2 == 1
    as.double(ifelse(nan & !quiet, b + 2^22, b))
}

FUNCTIONS <- list(Veltrane = veltrane, SuperSmoother = super_smoother, HighPass = high_pass)

# The case's filter on x under its periods (a vector of periods, or of
# hp and ss periods, sweep it), periods of any value passed as they are.
apply_case <- function(filter, x, periods, ...) {
    if (filter == "BandPass")
        band_pass(x, periods[[1]], periods[[2]], any_period = TRUE, ...)
    else
        FUNCTIONS[[filter]](x, periods, any_period = TRUE, ...)
}
