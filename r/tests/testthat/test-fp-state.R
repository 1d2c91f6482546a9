# A hostile FP state: rounding toward zero, subnormals flushed (FTZ) and
# read as zero (DAZ).  R cannot set one itself, so a small helper compiled
# here (R CMD SHLIB) sets the x86 MXCSR; where there is no compiler or no
# x86, the test is skipped.  The bits stay those of the table, and the
# caller's state comes back as it was.

mxcsr_helper <- function() {
    if (!(R.version$arch %in% c("x86_64", "i386", "i686"))) return(NULL)
    dir <- tempfile("mxcsr")
    dir.create(dir)
    source <- file.path(dir, "mxcsr.c")
    writeLines(c("#include <R.h>", "#include <Rinternals.h>", "#include <xmmintrin.h>",
                 "SEXP mxcsr(SEXP value) {",
                 "    unsigned old = _mm_getcsr();",
                 "    if (value != R_NilValue) _mm_setcsr((unsigned)Rf_asInteger(value));",
                 "    return Rf_ScalarInteger((int)old);",
                 "}"), source)
    r <- file.path(R.home("bin"), "R")
    status <- suppressWarnings(system2(r, c("CMD", "SHLIB", shQuote(source)), stdout = FALSE,
                                       stderr = FALSE))
    library <- file.path(dir, paste0("mxcsr", .Platform$dynlib.ext))
    if (status != 0 || !file.exists(library)) return(NULL)
    dyn.load(library)
    function(value = NULL) .Call("mxcsr", value)
}

test_that("a hostile FP state changes no bit and is given back", {
    skip_on_cran()
    set_mxcsr <- mxcsr_helper()
    if (is.null(set_mxcsr)) skip("no x86 MXCSR helper could be compiled here")
    # 0x1F80 (masks) | 0x6000 (toward zero) | 0x8000 (FTZ) | 0x0040 (DAZ).
    hostile <- 0xFFC0
    cases <- Filter(function(c) c$series %in% c("tiny", "close64", "special") &&
                        all(c$periods >= 1), REFERENCE$cases)
    for (case in cases) {
        x <- from_bits(REFERENCE$series[[case$series]])
        saved <- set_mxcsr(hostile)
        one <- apply_case(case$filter, x, case$periods)
        block <- apply_case(case$filter, cbind(x, x), case$periods, threads = 2)
        s <- if (case$filter == "BandPass") veltrane_stream("band_pass", case$periods[1], case$periods[2])
             else veltrane_stream(c(Veltrane = "veltrane", SuperSmoother = "super_smoother",
                                    HighPass = "high_pass")[[case$filter]], case$periods)
        pushed <- vapply(x, function(v) stream_push(s, v), 0)
        after <- set_mxcsr(saved)
        label <- paste(case$filter, paste(case$periods, collapse = ","), case$series)
        expect_identical(bitwAnd(after, bitwNot(0x3FL)), bitwAnd(hostile, bitwNot(0x3FL)), label = label)
        want <- quieted(case$bits)
        expect_identical(bits(one), want, label = label)
        expect_identical(bits(block[, 2]), want, label = label)
        expect_identical(bits(pushed), want, label = paste(label, "pushed"))
    }
})
