// The R interface: .Call entry points over the four exports (veltrane.h)
// and the engine (veltrane_engine.h).
//
// Every argument is checked here, before anything is filtered, with the
// rules and messages of the other interfaces (docs/arguments.md).  Samples
// are rounded once to float32 (nearest, ties to even) and the results come
// back as R doubles holding those float32 values exactly.  The conversions
// both ways run under the library's FP state (veltrane::FpState: round to
// nearest, subnormals kept, exceptions masked), whatever the caller set.
//
// Rf_error jumps out of the function (a longjmp), past C++ destructors: so
// no FpState, nor any other object with a destructor, is alive when an R
// API function is called that may raise an error.  Scratch memory is
// R_alloc's, which R frees at the end of the .Call even after an error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "fp_state.h"
#include "strict_fp.h"  // stops a build that has fast-math: the NaN tests here need IEEE rules
#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

// Finite doubles from here up in magnitude round to infinity as float32:
// 3.4028235677973366e+38 = (2 - 2^-24) * 2^127, bits 0x47EFFFFFF0000000,
// the midpoint between the largest finite float32 (2 - 2^-23) * 2^127 and
// 2^128, which ties to even round up (the largest float's last bit is 1).
constexpr double kBeyondFloat = 3.4028235677973366e+38;

// The computed NaN of the library, 0x7FC00000 (quiet, payload zero): what
// missing = "nan" puts in place of a missing value, as the other
// interfaces do.
constexpr std::uint32_t kNanBits = 0x7FC00000u;

constexpr int kIntMax = 2147483647;
constexpr int kMaxThreads = 4096;  // as the Python package's threads=

const char *const kFilterNames[] = {"", "Veltrane", "SuperSmoother", "HighPass", "BandPass"};

enum Missing { kMissingError, kMissingPrevious, kMissingNan };

float nan_float()
{
    float f;
    std::memcpy(&f, &kNanBits, sizeof f);
    return f;
}

// The shortest decimal text that reads back as v, as R prints a double.
void shortest(double v, char *text, std::size_t size)
{
    if (std::isnan(v) || std::isinf(v)) {
        std::snprintf(text, size, "%s", std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf");
        return;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, size, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v)
            return;
    }
}

// What "x" is, for an error message about its type.
const char *type_words(SEXP x)
{
    if (x == R_NilValue)
        return "NULL";
    if (Rf_inherits(x, "data.frame"))
        return "a data frame (as.matrix() makes it a matrix)";
    if (Rf_inherits(x, "factor"))
        return "a factor";
    switch (TYPEOF(x)) {
    case LGLSXP: return "logical";
    case STRSXP: return "character";
    case CPLXSXP: return "complex";
    case VECSXP: return "a list";
    case RAWSXP: return "raw";
    case CLOSXP: case BUILTINSXP: case SPECIALSXP: return "a function";
    case ENVSXP: return "an environment";
    default: return Rf_type2char(TYPEOF(x));
    }
}

// ---------------------------------------------------------------------------
// Arguments other than the series

int missing_arg(SEXP missing, bool allow_previous)
{
    if (TYPEOF(missing) == STRSXP && XLENGTH(missing) == 1 && STRING_ELT(missing, 0) != NA_STRING) {
        const char *m = CHAR(STRING_ELT(missing, 0));
        if (std::strcmp(m, "error") == 0)
            return kMissingError;
        if (std::strcmp(m, "nan") == 0)
            return kMissingNan;
        if (std::strcmp(m, "previous") == 0) {
            if (!allow_previous)
                Rf_error("missing = \"previous\" is not offered for a stream's blocks (a block's "
                         "first missing value would repeat a value of an earlier block); fill "
                         "the gaps first, or use \"error\" or \"nan\"");
            return kMissingPrevious;
        }
        Rf_error("missing must be one of \"error\", \"previous\", \"nan\", not \"%s\"", m);
    }
    Rf_error("missing must be one string, \"error\", \"previous\" or \"nan\"");
}

bool flag_arg(SEXP value, const char *name)
{
    if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL)
        Rf_error("%s must be TRUE or FALSE", name);
    return LOGICAL(value)[0] != 0;
}

// One period: element k of value (named name, or name[k+1] in a vector of
// several), an integer or a double of whole value within 32 bits, at least
// 1 unless any_period.
int period_at(SEXP value, R_xlen_t k, const char *name, bool any_period)
{
    char where[64];
    if (XLENGTH(value) > 1)
        std::snprintf(where, sizeof where, "%s[%lld]", name, (long long)k + 1);
    else
        std::snprintf(where, sizeof where, "%s", name);
    double p;
    if (TYPEOF(value) == INTSXP && !Rf_inherits(value, "factor")) {
        if (INTEGER(value)[k] == NA_INTEGER)
            Rf_error("%s is NA: a period is a whole number", where);
        p = INTEGER(value)[k];
    } else if (TYPEOF(value) == REALSXP) {
        p = REAL(value)[k];
        if (ISNAN(p))
            Rf_error("%s is %s: a period is a whole number", where, R_IsNA(p) ? "NA" : "NaN");
        char text[32];
        shortest(p, text, sizeof text);
        if (p != std::floor(p))  // also +-Inf, whose floor is itself: caught below
            Rf_error("%s = %s is not a whole number", where, text);
        if (!(p >= -2147483648.0 && p <= 2147483647.0))
            Rf_error("%s = %s is outside the 32-bit range [-2147483648, 2147483647]", where, text);
    } else {
        Rf_error("%s must be a whole number, not %s", name, type_words(value));
    }
    const int period = static_cast<int>(p);
    if (period < 1 && !any_period)
        Rf_error("%s = %d: a period is at least 1 bar (any_period = TRUE passes it to the "
                 "library as it is)", where, period);
    return period;
}

void check_periods_type(SEXP value, const char *name)
{
    if ((TYPEOF(value) != INTSXP && TYPEOF(value) != REALSXP) || Rf_inherits(value, "factor"))
        Rf_error("%s must be a whole number, not %s", name, type_words(value));
    if (XLENGTH(value) == 0)
        Rf_error("%s is empty: give at least one period", name);
    if (XLENGTH(value) > kIntMax)
        Rf_error("%s has more periods than the library's limit of %d", name, kIntMax);
}

// The period sets of a call: sets[k * width + j], width 1 (2 for BandPass,
// high-pass then smoothing).  BandPass's two vectors go in pairs, a vector
// of length 1 recycled against the other.
int *period_sets(int filter, SEXP period, SEXP ss_period, bool any_period, int *count)
{
    if (filter != VELTRANE_FILTER_BAND_PASS) {
        check_periods_type(period, "period");
        const R_xlen_t n = XLENGTH(period);
        int *sets = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(n), sizeof(int)));
        for (R_xlen_t k = 0; k < n; ++k)
            sets[k] = period_at(period, k, "period", any_period);
        *count = static_cast<int>(n);
        return sets;
    }
    check_periods_type(period, "hp_period");
    check_periods_type(ss_period, "ss_period");
    const R_xlen_t nh = XLENGTH(period), ns = XLENGTH(ss_period);
    if (nh != ns && nh != 1 && ns != 1)
        Rf_error("hp_period has %lld periods and ss_period %lld: give as many of each "
                 "(one pair each), or one of either", (long long)nh, (long long)ns);
    const R_xlen_t n = nh > ns ? nh : ns;
    int *sets = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(n), 2 * sizeof(int)));
    for (R_xlen_t k = 0; k < n; ++k) {
        sets[2 * k] = period_at(period, nh == 1 ? 0 : k, "hp_period", any_period);
        sets[2 * k + 1] = period_at(ss_period, ns == 1 ? 0 : k, "ss_period", any_period);
    }
    *count = static_cast<int>(n);
    return sets;
}

int threads_arg(SEXP threads)
{
    if (threads == R_NilValue)
        return 0;  // one per processor
    if ((TYPEOF(threads) != INTSXP && TYPEOF(threads) != REALSXP) || Rf_inherits(threads, "factor"))
        Rf_error("threads must be a whole number or NULL, not %s", type_words(threads));
    if (XLENGTH(threads) != 1)
        Rf_error("threads must be one number (or NULL, one per processor)");
    if (TYPEOF(threads) == INTSXP ? INTEGER(threads)[0] == NA_INTEGER : ISNAN(REAL(threads)[0]))
        Rf_error("threads is NA: give 1 to %d threads, or NULL for one per processor", kMaxThreads);
    const double t = TYPEOF(threads) == INTSXP ? INTEGER(threads)[0] : REAL(threads)[0];
    if (!(t >= 1 && t <= kMaxThreads && t == std::floor(t))) {
        char text[32];
        shortest(t, text, sizeof text);
        Rf_error("threads = %s: give 1 to %d threads, or NULL for one per processor", text,
                 kMaxThreads);
    }
    return static_cast<int>(t);
}

int filter_arg(SEXP filter)
{
    const int f = Rf_asInteger(filter);
    if (f < VELTRANE_FILTER_VELTRANE || f > VELTRANE_FILTER_BAND_PASS)
        Rf_error("no such filter");
    return f;
}

// ---------------------------------------------------------------------------
// The series: R numbers to float32

// A fault found while converting, raised once the FP state is back.
struct Fault {
    enum Kind { kNone, kMissing, kMissingFirst, kBeyond } kind = kNone;
    R_xlen_t position = 0;  // 0-based
    double value = 0;
};

// Converts n samples of a double series, each rounded once to the nearest
// float32.  NA (R's missing value) follows `missing`; any other NaN and the
// infinities are values.  Stops at the first fault.
Fault convert_doubles(const double *__restrict src, R_xlen_t n, float *__restrict dst, int missing)
{
    Fault fault;
    R_xlen_t i = 0;
    // Blocks of 64 samples whose magnitudes are all below 2^127 * (2 -
    // 2^-20), judged from their high words alone, go through two loops the
    // compiler vectorizes; from the first block with anything else (a
    // value near or beyond the end of the float32 range, an infinity, a
    // NaN or NA) on, the samples are done one at a time below.
    constexpr R_xlen_t kBlock = 64;
    // 0x47EFFFFE: a high word (sign bit cleared by the mask 0x7FFFFFFF)
    // above it is a magnitude of at least 0x47EFFFFF00000000 = 2^127 * (2 -
    // 2^-20), just under kBeyondFloat (0x47EFFFFFF0000000), or an infinity
    // or a NaN (high words from 0x7FF00000).
    constexpr std::int32_t kNearBeyond = 0x47EFFFFE;
    for (; i + kBlock <= n; i += kBlock) {
        const double *from = src + i;
        float *to = dst + i;
        std::int32_t unusual = 0;
        for (int j = 0; j < kBlock; ++j) {
            std::uint64_t b;
            std::memcpy(&b, from + j, sizeof b);
            const std::int32_t high = static_cast<std::int32_t>((b >> 32) & 0x7FFFFFFFu);
            unusual |= high > kNearBeyond ? 1 : 0;
        }
        if (unusual)
            break;
        for (int j = 0; j < kBlock; ++j)
            to[j] = static_cast<float>(from[j]);
    }
    for (; i < n; ++i) {
        const double v = src[i];
        if (std::fabs(v) < kBeyondFloat || std::isinf(v)) {
            dst[i] = static_cast<float>(v);
        } else if (!std::isnan(v)) {
            fault.kind = Fault::kBeyond;
            fault.position = i;
            fault.value = v;
            return fault;
        } else if (!R_IsNA(v)) {
            dst[i] = static_cast<float>(v);  // a NaN value: quiet, as the hardware converts it
        } else if (missing == kMissingNan) {
            dst[i] = nan_float();
        } else if (missing == kMissingPrevious && i > 0) {
            dst[i] = dst[i - 1];
        } else {
            fault.kind = missing == kMissingPrevious ? Fault::kMissingFirst : Fault::kMissing;
            fault.position = i;
            return fault;
        }
    }
    return fault;
}

Fault convert_integers(const int *src, R_xlen_t n, float *dst, int missing)
{
    Fault fault;
    for (R_xlen_t i = 0; i < n; ++i) {
        const int v = src[i];
        if (v != NA_INTEGER) {
            dst[i] = static_cast<float>(v);  // one rounding, to nearest
        } else if (missing == kMissingNan) {
            dst[i] = nan_float();
        } else if (missing == kMissingPrevious && i > 0) {
            dst[i] = dst[i - 1];
        } else {
            fault.kind = missing == kMissingPrevious ? Fault::kMissingFirst : Fault::kMissing;
            fault.position = i;
            return fault;
        }
    }
    return fault;
}

// The column's name for an error in a block of several series: "column
// 'AAA': " or "column 2: ", or nothing for one series.
void column_words(SEXP x, R_xlen_t column, R_xlen_t columns, char *text, std::size_t size)
{
    text[0] = '\0';
    if (columns <= 1)
        return;
    SEXP dimnames = Rf_getAttrib(x, R_DimNamesSymbol);
    if (dimnames != R_NilValue && Rf_length(dimnames) == 2) {
        SEXP names = VECTOR_ELT(dimnames, 1);
        if (TYPEOF(names) == STRSXP && STRING_ELT(names, column) != NA_STRING) {
            std::snprintf(text, size, "column '%s': ", Rf_translateChar(STRING_ELT(names, column)));
            return;
        }
    }
    std::snprintf(text, size, "column %lld: ", (long long)column + 1);
}

[[noreturn]] void raise(const Fault &fault, const char *column)
{
    const long long at = (long long)fault.position + 1;
    switch (fault.kind) {
    case Fault::kBeyond: {
        char text[32];
        shortest(fault.value, text, sizeof text);
        Rf_error("%svalue %s at position %lld is beyond the float32 range (largest finite "
                 "float32: 3.4028235e+38)", column, text, at);
    }
    case Fault::kMissingFirst:
        Rf_error("%smissing value at position %lld, before the first value: missing = "
                 "\"previous\" has nothing to repeat", column, at);
    default:
        Rf_error("%smissing value at position %lld (missing = \"previous\" repeats the last "
                 "value, missing = \"nan\" passes NaN)", column, at);
    }
}

// The series' shape: rows (bars) and columns (series).  A vector, or a
// zoo series of one, is one column.
void shape_of(SEXP x, R_xlen_t *rows, R_xlen_t *columns)
{
    if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || Rf_inherits(x, "factor") ||
        Rf_inherits(x, "data.frame"))
        Rf_error("x must be a numeric vector, matrix, xts or zoo series, not %s", type_words(x));
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (dim == R_NilValue) {
        *rows = XLENGTH(x);
        *columns = 1;
    } else if (Rf_length(dim) == 2) {
        *rows = INTEGER(dim)[0];
        *columns = INTEGER(dim)[1];
    } else {
        Rf_error("x has %d dimensions: give a vector, or a matrix with one series per column",
                 Rf_length(dim));
    }
    if (*rows > kIntMax)
        Rf_error("series of %lld samples is longer than the library's limit of %d",
                 (long long)*rows, kIntMax);
}

// Converts every column of x into dst (rows * columns floats, column after
// column), or raises the first column's fault.
void convert(SEXP x, R_xlen_t rows, R_xlen_t columns, float *dst, int missing)
{
    Fault fault;
    R_xlen_t column = 0;
    {
        const veltrane::FpState fp;
        for (; column < columns; ++column) {
            const R_xlen_t at = column * rows;
            fault = TYPEOF(x) == REALSXP
                        ? convert_doubles(REAL(x) + at, rows, dst + at, missing)
                        : convert_integers(INTEGER(x) + at, rows, dst + at, missing);
            if (fault.kind != Fault::kNone)
                break;
        }
    }
    if (fault.kind != Fault::kNone) {
        char words[256];
        column_words(x, column, columns, words, sizeof words);
        raise(fault, words);
    }
}

// Widens n float32 values into doubles, exactly.
void widen(const float *__restrict src, double *__restrict dst, R_xlen_t n)
{
    const veltrane::FpState fp;  // subnormals kept (DAZ would zero them)
    R_xlen_t j = 0;
    for (; j + 64 <= n; j += 64) {  // blocks of a fixed size, vectorized
        const float *from = src + j;
        double *to = dst + j;
        for (int k = 0; k < 64; ++k)
            to[k] = from[k];
    }
    for (; j < n; ++j)
        dst[j] = src[j];
}

// ---------------------------------------------------------------------------
// Contexts: one per thread count asked for, made on first use and kept for
// the session (destroyed when the package is unloaded).

struct Kept {
    int threads;
    veltrane_context *ctx;
};
Kept kept[16];
int kept_count = 0;

veltrane_context *context_for(int threads)
{
    for (int k = 0; k < kept_count; ++k)
        if (kept[k].threads == threads)
            return kept[k].ctx;
    veltrane_context *ctx = veltrane_context_create(threads);
    if (!ctx)
        Rf_error("the engine could not start its threads (or VELTRANE_KERNEL names a kernel "
                 "this CPU lacks)");
    if (kept_count == 16) {  // a seventeenth count: the oldest goes
        veltrane_context_destroy(kept[0].ctx);
        std::memmove(kept, kept + 1, sizeof kept[0] * 15);
        kept_count = 15;
    }
    kept[kept_count++] = {threads, ctx};
    return ctx;
}

// In a fork() child (parallel::mclapply), the parent's contexts have no
// workers: they are freed and made again in the child.
void renew_context(int threads)
{
    for (int k = 0; k < kept_count; ++k)
        if (kept[k].threads == threads) {
            veltrane_context_destroy(kept[k].ctx);
            kept[k] = kept[--kept_count];
            return;
        }
}

// ---------------------------------------------------------------------------
// The result's attributes

SEXP label(int filter, const int *set)
{
    char text[64];
    if (filter == VELTRANE_FILTER_BAND_PASS)
        std::snprintf(text, sizeof text, "%s(%d,%d)", kFilterNames[filter], set[0], set[1]);
    else
        std::snprintf(text, sizeof text, "%s(%d)", kFilterNames[filter], set[0]);
    return Rf_mkChar(text);
}

// The attributes of a result with a column per period set (and series): x's
// own, its index and class included, but for its shape, which is rows by
// columns * sets with names "Veltrane(20)" (one series, a vector or a
// matrix of one column) or
// "Veltrane(20).AAA" (several; "Veltrane(20).2" for unnamed columns), the
// period sets one after the other.
void set_sweep_attributes(SEXP y, SEXP x, int filter, const int *sets, int width,
                          R_xlen_t rows, R_xlen_t columns, int count)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    SEXP row_names = R_NilValue, column_names = R_NilValue;
    if (dim == R_NilValue) {
        row_names = Rf_getAttrib(x, R_NamesSymbol);
    } else {
        SEXP dimnames = Rf_getAttrib(x, R_DimNamesSymbol);
        if (dimnames != R_NilValue) {
            row_names = VECTOR_ELT(dimnames, 0);
            column_names = VECTOR_ELT(dimnames, 1);
        }
    }
    PROTECT(row_names);
    PROTECT(column_names);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t)count * columns));
    for (int p = 0; p < count; ++p) {
        SEXP name = PROTECT(label(filter, sets + (R_xlen_t)p * width));
        if (columns == 1) {
            SET_STRING_ELT(names, p, name);
            UNPROTECT(1);
            continue;
        }
        for (R_xlen_t s = 0; s < columns; ++s) {
            const char *column = nullptr;
            char number[32];
            if (column_names != R_NilValue && STRING_ELT(column_names, s) != NA_STRING) {
                column = Rf_translateCharUTF8(STRING_ELT(column_names, s));
            } else {
                std::snprintf(number, sizeof number, "%lld", (long long)s + 1);
                column = number;
            }
            const std::size_t size = std::strlen(CHAR(name)) + 1 + std::strlen(column) + 1;
            char *text = R_alloc(size, 1);
            std::snprintf(text, size, "%s.%s", CHAR(name), column);
            SET_STRING_ELT(names, (R_xlen_t)p * columns + s, Rf_mkCharCE(text, CE_UTF8));
        }
        UNPROTECT(1);
    }
    SEXP new_dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(new_dim)[0] = static_cast<int>(rows);
    INTEGER(new_dim)[1] = static_cast<int>((R_xlen_t)count * columns);
    Rf_setAttrib(y, R_DimSymbol, new_dim);
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 0, row_names);
    SET_VECTOR_ELT(dimnames, 1, names);
    Rf_setAttrib(y, R_DimNamesSymbol, dimnames);
    // The rest after the shape, which some check against it (a ts's tsp).
    for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) {
        SEXP tag = TAG(a);
        if (tag != R_DimSymbol && tag != R_DimNamesSymbol && tag != R_NamesSymbol)
            Rf_setAttrib(y, tag, CAR(a));
    }
    if (OBJECT(x))
        SET_OBJECT(y, 1);
    UNPROTECT(5);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

extern "C" {

// The four filters on a vector, a matrix (a series per column), an xts or a
// zoo series.  One period set: the result has x's shape and attributes.
// Several: a column per set (per set and series), see set_sweep_attributes.
// One series under one set is the export's call; the rest the engine's
// batch call, in the threads of the context for `threads`.
SEXP vt_filter(SEXP filter_, SEXP x, SEXP period, SEXP ss_period, SEXP missing_,
               SEXP any_period_, SEXP threads_)
{
    const int filter = filter_arg(filter_);
    R_xlen_t rows, columns;
    shape_of(x, &rows, &columns);
    const int missing = missing_arg(missing_, true);
    const bool any_period = flag_arg(any_period_, "any_period");
    int count;
    const int *sets = period_sets(filter, period, ss_period, any_period, &count);
    const int width = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
    const int threads = threads_arg(threads_);
    if (columns > kIntMax)
        Rf_error("%lld series are more than the library's limit of %d", (long long)columns, kIntMax);

    if (count > 1 && columns > 0 && (double)columns * count > kIntMax)
        Rf_error("%lld series under %d period sets are more columns than R's matrices hold",
                 (long long)columns, count);
    const R_xlen_t samples = rows * columns;
    if (count > 1 && samples > 0 && (double)samples * count > (double)R_XLEN_T_MAX)
        Rf_error("%lld samples under %d period sets are more than R's longest vector",
                 (long long)samples, count);
    const R_xlen_t total = samples * count;
    // The samples as float32, filtered in place under one period set, into
    // a block of their own under several; then widened into the result.
    float *in = reinterpret_cast<float *>(R_alloc(static_cast<std::size_t>(samples) + 1, sizeof(float)));
    float *out = count == 1 ? in
                            : reinterpret_cast<float *>(R_alloc(static_cast<std::size_t>(total) + 1,
                                                                sizeof(float)));
    convert(x, rows, columns, in, missing);

    if (samples > 0) {
        const int n = static_cast<int>(rows);
        if (columns == 1 && count == 1) {
            switch (filter) {
            case VELTRANE_FILTER_VELTRANE: Veltrane(in, sets[0], n, out); break;
            case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(in, sets[0], n, out); break;
            case VELTRANE_FILTER_HIGH_PASS: HighPass(in, sets[0], n, out); break;
            default: BandPass(in, sets[0], sets[1], n, out); break;
            }
        } else {
            int rc = VELTRANE_ERROR_FORK;
            for (int attempt = 0; attempt < 2 && rc == VELTRANE_ERROR_FORK; ++attempt) {
                if (attempt == 1)
                    renew_context(threads);
                veltrane_context *ctx = context_for(threads);
                rc = veltrane_filter_grid(ctx, filter, in, (ptrdiff_t)rows, 1, sets, count,
                                          static_cast<int>(columns), n, out,
                                          (ptrdiff_t)samples, (ptrdiff_t)rows, 1);
            }
            if (rc != VELTRANE_OK)
                Rf_error("the engine refused the batch: %s", veltrane_error_string(rc));
        }
    }
    SEXP y = PROTECT(Rf_allocVector(REALSXP, total));
    widen(out, REAL(y), total);

    if (count == 1) {
        SHALLOW_DUPLICATE_ATTRIB(y, x);
    } else {
        set_sweep_attributes(y, x, filter, sets, width, rows, columns, count);
    }
    UNPROTECT(1);
    return y;
}

// ---------------------------------------------------------------------------
// Streams.  A stream is an environment of class "veltrane_stream" holding
// `state`, the engine's veltrane_state as a raw vector of its 96 bytes
// (no pointer inside), which push and run update where it lies.  So
// saveRDS and readRDS carry the state as it is; and since the engine
// checks a state on each call, damaged bytes are refused, never followed.

static SEXP state_symbol;

static veltrane_state *state_of(SEXP stream)
{
    if (TYPEOF(stream) != ENVSXP || !Rf_inherits(stream, "veltrane_stream"))
        Rf_error("stream must be a veltrane_stream (made by veltrane_stream or "
                 "stream_restore), not %s", type_words(stream));
    SEXP state = Rf_findVarInFrame(stream, state_symbol);
    if (TYPEOF(state) != RAWSXP || XLENGTH(state) != VELTRANE_STATE_SIZE)
        Rf_error("the stream holds no state: not made by veltrane_stream or stream_restore");
    return reinterpret_cast<veltrane_state *>(RAW(state));
}

static void engine_check(int rc, const char *what)
{
    if (rc != VELTRANE_OK)
        Rf_error("%s: %s", what, veltrane_error_string(rc));
}

static SEXP new_stream(const veltrane_state *state)
{
    SEXP env = PROTECT(R_NewEnv(R_EmptyEnv, FALSE, 1));
    SEXP raw = PROTECT(Rf_allocVector(RAWSXP, VELTRANE_STATE_SIZE));
    std::memcpy(RAW(raw), state, VELTRANE_STATE_SIZE);
    Rf_defineVar(state_symbol, raw, env);
    Rf_setAttrib(env, R_ClassSymbol, Rf_mkString("veltrane_stream"));
    UNPROTECT(2);
    return env;
}

SEXP vt_stream_new(SEXP filter_, SEXP period, SEXP ss_period, SEXP any_period_)
{
    const int filter = filter_arg(filter_);
    const bool any_period = flag_arg(any_period_, "any_period");
    int periods[2] = {0, 0};
    const char *names[2] = {"period", "ss_period"};
    if (filter == VELTRANE_FILTER_BAND_PASS)
        names[0] = "hp_period";
    if (filter == VELTRANE_FILTER_BAND_PASS && ss_period == R_NilValue)
        Rf_error("band_pass takes two periods, hp_period and ss_period");
    if (filter != VELTRANE_FILTER_BAND_PASS && ss_period != R_NilValue)
        Rf_error("%s takes one period; ss_period is band_pass's", kFilterNames[filter]);
    for (int j = 0; j < (filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1); ++j) {
        SEXP value = j == 0 ? period : ss_period;
        check_periods_type(value, names[j]);
        if (XLENGTH(value) != 1)
            Rf_error("%s must be one period, not %lld", names[j], (long long)XLENGTH(value));
        periods[j] = period_at(value, 0, names[j], any_period);
    }
    veltrane_state state;
    engine_check(veltrane_state_init(&state, filter, periods[0], periods[1]), "veltrane_stream");
    return new_stream(&state);
}

// One sample in, its output out.
SEXP vt_stream_push(SEXP stream, SEXP x, SEXP missing_)
{
    veltrane_state *state = state_of(stream);
    if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || Rf_inherits(x, "factor") ||
        XLENGTH(x) != 1)
        Rf_error("push takes one number, not %s",
                 (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && !Rf_inherits(x, "factor")
                     ? "a vector of several (stream_run takes a block)" : type_words(x));
    const int missing = missing_arg(missing_, false);
    float sample, output = 0;
    Fault fault;
    int rc;
    {
        const veltrane::FpState fp;
        fault = TYPEOF(x) == REALSXP ? convert_doubles(REAL(x), 1, &sample, missing)
                                     : convert_integers(INTEGER(x), 1, &sample, missing);
        rc = fault.kind == Fault::kNone ? veltrane_state_push(state, sample, &output) : VELTRANE_OK;
    }
    if (fault.kind != Fault::kNone)
        raise(fault, "");
    engine_check(rc, "push");
    double result;
    {
        const veltrane::FpState fp;
        result = output;
    }
    return Rf_ScalarReal(result);
}

// A block in, its outputs out, with the block's shape and attributes (a
// vector, or a series of one column: matrix, xts, zoo).
SEXP vt_stream_run(SEXP stream, SEXP x, SEXP missing_)
{
    veltrane_state *state = state_of(stream);
    R_xlen_t rows, columns;
    shape_of(x, &rows, &columns);
    if (columns != 1)
        Rf_error("a stream is one series: x has %lld columns", (long long)columns);
    const int missing = missing_arg(missing_, false);
    float *out = reinterpret_cast<float *>(R_alloc(static_cast<std::size_t>(rows) + 1, sizeof(float)));
    convert(x, rows, 1, out, missing);
    engine_check(veltrane_state_run(state, out, static_cast<std::size_t>(rows), out), "run");
    SEXP y = PROTECT(Rf_allocVector(REALSXP, rows));
    widen(out, REAL(y), rows);
    SHALLOW_DUPLICATE_ATTRIB(y, x);
    UNPROTECT(1);
    return y;
}

SEXP vt_stream_reset(SEXP stream)
{
    engine_check(veltrane_state_reset(state_of(stream)), "reset");
    return R_NilValue;
}

SEXP vt_stream_copy(SEXP stream)
{
    return new_stream(state_of(stream));
}

SEXP vt_stream_snapshot(SEXP stream)
{
    const veltrane_state *state = state_of(stream);
    SEXP raw = PROTECT(Rf_allocVector(RAWSXP, VELTRANE_SNAPSHOT_SIZE));
    engine_check(veltrane_state_snapshot(state, RAW(raw), VELTRANE_SNAPSHOT_SIZE), "snapshot");
    UNPROTECT(1);
    return raw;
}

// A stream from a snapshot; with filter (1 to 4, or NULL), the snapshot
// must hold that filter and those periods (any 32-bit values: a snapshot
// may be of a stream made with any_period = TRUE).
SEXP vt_stream_restore(SEXP snapshot, SEXP filter_, SEXP period, SEXP ss_period)
{
    if (TYPEOF(snapshot) != RAWSXP)
        Rf_error("snapshot must be a raw vector (of stream_snapshot), not %s", type_words(snapshot));
    const std::size_t size = static_cast<std::size_t>(XLENGTH(snapshot));
    veltrane_state state;
    if (filter_ == R_NilValue) {
        if (period != R_NilValue || ss_period != R_NilValue)
            Rf_error("give the filter the snapshot must hold with its periods");
        engine_check(veltrane_state_restore(&state, RAW(snapshot), size),
                     "not a snapshot the engine restores");
        return new_stream(&state);
    }
    const int filter = filter_arg(filter_);
    const bool band = filter == VELTRANE_FILTER_BAND_PASS;
    if (band && ss_period == R_NilValue)
        Rf_error("band_pass takes two periods, hp_period and ss_period");
    if (!band && ss_period != R_NilValue)
        Rf_error("%s takes one period; ss_period is band_pass's", kFilterNames[filter]);
    int periods[2] = {0, 0};
    for (int j = 0; j < (band ? 2 : 1); ++j) {
        SEXP value = j == 0 ? period : ss_period;
        const char *name = j == 1 ? "ss_period" : band ? "hp_period" : "period";
        check_periods_type(value, name);
        if (XLENGTH(value) != 1)
            Rf_error("%s must be one period, not %lld", name, (long long)XLENGTH(value));
        periods[j] = period_at(value, 0, name, true);
    }
    const int rc = veltrane_state_restore_expect(&state, RAW(snapshot), size, filter, periods[0],
                                                 periods[1]);
    if (rc == VELTRANE_ERROR_MISMATCH)
        Rf_error("the snapshot holds another filter or other periods than %s(%d%s%s)",
                 kFilterNames[filter], periods[0], band ? "," : "",
                 band ? std::to_string(periods[1]).c_str() : "");
    engine_check(rc, "not a snapshot the engine restores");
    return new_stream(&state);
}

// filter (1 to 4), period, ss_period and samples fed, for printing.
SEXP vt_stream_info(SEXP stream)
{
    const veltrane_state *state = state_of(stream);
    SEXP info = PROTECT(Rf_allocVector(REALSXP, 4));
    REAL(info)[0] = state->filter;
    REAL(info)[1] = state->period;
    REAL(info)[2] = state->ss_period;
    REAL(info)[3] = static_cast<double>(state->count);
    UNPROTECT(1);
    return info;
}

SEXP vt_threads(SEXP threads_)
{
    return Rf_ScalarInteger(veltrane_context_threads(context_for(threads_arg(threads_))));
}

static const R_CallMethodDef calls[] = {
    {"vt_filter", (DL_FUNC)&vt_filter, 7},
    {"vt_stream_new", (DL_FUNC)&vt_stream_new, 4},
    {"vt_stream_push", (DL_FUNC)&vt_stream_push, 3},
    {"vt_stream_run", (DL_FUNC)&vt_stream_run, 3},
    {"vt_stream_reset", (DL_FUNC)&vt_stream_reset, 1},
    {"vt_stream_copy", (DL_FUNC)&vt_stream_copy, 1},
    {"vt_stream_snapshot", (DL_FUNC)&vt_stream_snapshot, 1},
    {"vt_stream_restore", (DL_FUNC)&vt_stream_restore, 4},
    {"vt_stream_info", (DL_FUNC)&vt_stream_info, 1},
    {"vt_threads", (DL_FUNC)&vt_threads, 1},
    {nullptr, nullptr, 0}};

void R_init_veltrane(DllInfo *dll)
{
    state_symbol = Rf_install("state");
    R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

void R_unload_veltrane(DllInfo *)
{
    for (int k = 0; k < kept_count; ++k)
        veltrane_context_destroy(kept[k].ctx);
    kept_count = 0;
}

}  // extern "C"
