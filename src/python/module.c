/*
 * veltrane._veltrane: the Python package's compiled half.
 *
 * It calls the libraries the package has loaded (libVeltrane's four
 * exports, VeltraneEngine's states and batches) through their own
 * addresses, handed over by the package once it has found them: every
 * result is the export's, and $VELTRANE_LIBRARY still chooses which
 * library that is.  What is here:
 *
 *   fast()      the functions' path for the common arguments (a float32 or
 *               float64 array, a float pandas Series or DataFrame):
 *               checks, converts and calls without Python code; any other
 *               argument, and every error, goes back to the package's
 *               Python path, whose messages are the rules
 *   filter()    the one-series call of that Python path
 *   grid()      the batch call of that Python path
 *   StreamBase  a live-bar state held inline in the object
 *   BankBase    a bank of live-bar states (one lane a symbol) in memory the
 *               object owns
 *   the gufuncs veltrane_ufunc(x, period), ..., band_pass_ufunc(x, hp, ss):
 *               numpy's broadcasting, axes= and out= over the engine's
 *               block and grid calls
 *
 * Every computation on more than a few hundred samples runs with the GIL
 * released.
 */

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>
#include <numpy/ufuncobject.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#    include <process.h>
#    include <windows.h>
#    define current_pid() ((long)_getpid())
#else
#    include <pthread.h>
#    include <unistd.h>
#    define current_pid() ((long)getpid())
#endif

#include "veltrane.h"
#include "veltrane_engine.h"

/* Samples below which a call keeps the GIL: letting it go and taking it
 * back costs about as much as filtering this many. */
#define GIL_SAMPLES 256

/* The smallest double that rounds to infinity in float32: the largest
 * finite float32 (2^128 - 2^104) plus half its last step (2^103), that is
 * 2^128 - 2^103 = 3.4028235677973366e+38 (0x47EFFFFFF0000000); ties go to
 * even, and the even neighbour is infinity. */
#define FLOAT32_OVERFLOW 3.4028235677973366e+38

/* Integers up to 2^53 in magnitude (9007199254740992, 0x4340000000000000
 * as a double) are doubles exactly: through a double they reach float32
 * with one rounding. */
#define EXACT_IN_DOUBLE 9007199254740992LL

/* --- the libraries' functions -------------------------------------------- */

typedef void(VELTRANE_CALL *single_fn)(const float *, int, int, float *);
typedef void(VELTRANE_CALL *band_fn)(const float *, int, int, int, float *);

static single_fn single[3]; /* Veltrane, SuperSmoother, HighPass: filter ids 1..3 */
static band_fn band;        /* BandPass: filter id 4 */
static int exports_bound;

static struct {
    int(VELTRANE_ENGINE_CALL *state_init)(veltrane_state *, int, int, int);
    int(VELTRANE_ENGINE_CALL *state_reset)(veltrane_state *);
    int(VELTRANE_ENGINE_CALL *state_run)(veltrane_state *, const float *, size_t, float *);
    int(VELTRANE_ENGINE_CALL *state_snapshot)(const veltrane_state *, void *, size_t);
    int(VELTRANE_ENGINE_CALL *state_restore)(veltrane_state *, const void *, size_t);
    int(VELTRANE_ENGINE_CALL *state_restore_expect)(veltrane_state *, const void *, size_t, int,
                                                    int, int);
    veltrane_context *(VELTRANE_ENGINE_CALL *context_create)(int);
    void(VELTRANE_ENGINE_CALL *context_destroy)(veltrane_context *);
    int(VELTRANE_ENGINE_CALL *filter_grid)(veltrane_context *, int, const float *, ptrdiff_t,
                                           ptrdiff_t, const int *, int, int, int, float *,
                                           ptrdiff_t, ptrdiff_t, ptrdiff_t);
    size_t(VELTRANE_ENGINE_CALL *bank_size)(int);
    int(VELTRANE_ENGINE_CALL *bank_init)(veltrane_bank *, size_t, int, int, const int *);
    int(VELTRANE_ENGINE_CALL *bank_push)(veltrane_context *, veltrane_bank *, const float *,
                                         ptrdiff_t, const unsigned char *, float *, ptrdiff_t);
    int(VELTRANE_ENGINE_CALL *bank_run)(veltrane_context *, veltrane_bank *, const float *,
                                        ptrdiff_t, ptrdiff_t, const unsigned char *, ptrdiff_t,
                                        ptrdiff_t, int, float *, ptrdiff_t, ptrdiff_t);
    int(VELTRANE_ENGINE_CALL *bank_get)(const veltrane_bank *, int, veltrane_state *);
    int(VELTRANE_ENGINE_CALL *bank_put)(veltrane_bank *, int, const veltrane_state *);
    size_t(VELTRANE_ENGINE_CALL *bank_snapshot_size)(int);
    int(VELTRANE_ENGINE_CALL *bank_snapshot)(const veltrane_bank *, void *, size_t);
    int(VELTRANE_ENGINE_CALL *bank_restore)(veltrane_bank *, size_t, const void *, size_t);
    int(VELTRANE_ENGINE_CALL *bank_lanes)(const veltrane_bank *);
    int(VELTRANE_ENGINE_CALL *bank_filter)(const veltrane_bank *);
} engine;
static int engine_bound;

/* The package's Python objects the fast paths use: set by configure(). */
static PyObject *series_type;    /* pandas.Series, once the package has seen pandas */
static PyObject *frame_type;     /* pandas.DataFrame */
static PyObject *sample_fn;      /* stream._sample: a push argument of any other type */
static PyObject *state_error_fn; /* stream._check: raises for a state function's code */
static PyObject *bank_error_fn;  /* bank._check: raises for a bank function's code */
static PyObject *loader_fn;      /* loads (and binds) the libraries, for the gufuncs */
static void *default_context;    /* the package's context for threads=None, or NULL */
static long default_context_pid;

static const char *const LABELS[] = {"", "Veltrane", "SuperSmoother", "HighPass", "BandPass"};

static void call_export(int filter, const float *x, int p, int ss, int n, float *y)
{
    if (filter == 4)
        band(x, p, ss, n, y);
    else
        single[filter - 1](x, p, n, y);
}

static int address(PyObject *value, void **out)
{
    unsigned long long a = PyLong_AsUnsignedLongLong(value);
    if (a == (unsigned long long)-1 && PyErr_Occurred())
        return -1;
    if (a == 0) {
        PyErr_SetString(PyExc_ValueError, "a null function address");
        return -1;
    }
    *out = (void *)(uintptr_t)a;
    return 0;
}

/* bind_exports(Veltrane, SuperSmoother, HighPass, BandPass): their addresses. */
static PyObject *bind_exports(PyObject *self, PyObject *args)
{
    PyObject *a[4];
    void *f[4];
    (void)self;
    if (!PyArg_ParseTuple(args, "OOOO", &a[0], &a[1], &a[2], &a[3]))
        return NULL;
    for (int i = 0; i < 4; i++)
        if (address(a[i], &f[i]) < 0)
            return NULL;
    for (int i = 0; i < 3; i++)
        single[i] = (single_fn)f[i];
    band = (band_fn)f[3];
    exports_bound = 1;
    Py_RETURN_NONE;
}

/* bind_engine({name: address}) with the engine's functions used here. */
static PyObject *bind_engine(PyObject *self, PyObject *table)
{
    static const char *const names[] = {
        "veltrane_state_init",     "veltrane_state_reset",         "veltrane_state_run",
        "veltrane_state_snapshot", "veltrane_state_restore",       "veltrane_state_restore_expect",
        "veltrane_context_create", "veltrane_filter_grid",         "veltrane_context_destroy",
        "veltrane_bank_size",      "veltrane_bank_init",           "veltrane_bank_push",
        "veltrane_bank_run",       "veltrane_bank_get",            "veltrane_bank_put",
        "veltrane_bank_snapshot_size", "veltrane_bank_snapshot",   "veltrane_bank_restore",
        "veltrane_bank_lanes",     "veltrane_bank_filter"};
    enum { COUNT = sizeof names / sizeof names[0] };
    void *f[COUNT];
    (void)self;
    if (!PyDict_Check(table)) {
        PyErr_SetString(PyExc_TypeError, "bind_engine takes a dict of addresses");
        return NULL;
    }
    for (int i = 0; i < COUNT; i++) {
        PyObject *v = PyDict_GetItemString(table, names[i]);
        if (v == NULL) {
            PyErr_Format(PyExc_KeyError, "no address for %s", names[i]);
            return NULL;
        }
        if (address(v, &f[i]) < 0)
            return NULL;
    }
    memcpy(&engine.state_init, &f[0], sizeof f[0]);
    memcpy(&engine.state_reset, &f[1], sizeof f[1]);
    memcpy(&engine.state_run, &f[2], sizeof f[2]);
    memcpy(&engine.state_snapshot, &f[3], sizeof f[3]);
    memcpy(&engine.state_restore, &f[4], sizeof f[4]);
    memcpy(&engine.state_restore_expect, &f[5], sizeof f[5]);
    memcpy(&engine.context_create, &f[6], sizeof f[6]);
    memcpy(&engine.filter_grid, &f[7], sizeof f[7]);
    memcpy(&engine.context_destroy, &f[8], sizeof f[8]);
    memcpy(&engine.bank_size, &f[9], sizeof f[9]);
    memcpy(&engine.bank_init, &f[10], sizeof f[10]);
    memcpy(&engine.bank_push, &f[11], sizeof f[11]);
    memcpy(&engine.bank_run, &f[12], sizeof f[12]);
    memcpy(&engine.bank_get, &f[13], sizeof f[13]);
    memcpy(&engine.bank_put, &f[14], sizeof f[14]);
    memcpy(&engine.bank_snapshot_size, &f[15], sizeof f[15]);
    memcpy(&engine.bank_snapshot, &f[16], sizeof f[16]);
    memcpy(&engine.bank_restore, &f[17], sizeof f[17]);
    memcpy(&engine.bank_lanes, &f[18], sizeof f[18]);
    memcpy(&engine.bank_filter, &f[19], sizeof f[19]);
    engine_bound = 1;
    Py_RETURN_NONE;
}

static void set_object(PyObject **slot, PyObject *value)
{
    PyObject *old = *slot;
    if (value == Py_None) {
        *slot = NULL;
    } else {
        Py_INCREF(value);
        *slot = value;
    }
    Py_XDECREF(old);
}

/* configure(name, value): the package's objects for the fast paths. */
static PyObject *configure(PyObject *self, PyObject *args)
{
    const char *name;
    PyObject *value;
    (void)self;
    if (!PyArg_ParseTuple(args, "sO", &name, &value))
        return NULL;
    if (strcmp(name, "series") == 0)
        set_object(&series_type, value);
    else if (strcmp(name, "frame") == 0)
        set_object(&frame_type, value);
    else if (strcmp(name, "sample") == 0)
        set_object(&sample_fn, value);
    else if (strcmp(name, "state_error") == 0)
        set_object(&state_error_fn, value);
    else if (strcmp(name, "bank_error") == 0)
        set_object(&bank_error_fn, value);
    else if (strcmp(name, "loader") == 0)
        set_object(&loader_fn, value);
    else if (strcmp(name, "default_context") == 0) {
        /* The handle of the package's context for threads=None (never
         * destroyed), or 0; it holds for this process only. */
        if (value == Py_None) {
            default_context = NULL;
        } else {
            void *h;
            if (address(value, &h) < 0)
                return NULL;
            default_context = h;
        }
        default_context_pid = current_pid();
    } else {
        PyErr_Format(PyExc_KeyError, "nothing to configure by the name %s", name);
        return NULL;
    }
    Py_RETURN_NONE;
}

/* --- conversions ---------------------------------------------------------- */

/* Contiguous runs, in loops the compiler turns into SIMD: doubles to
 * floats (each rounded once to nearest), and whether a run of floats
 * holds an infinity or a NaN.  Kept out of line: inlined into a caller,
 * GCC leaves them scalar. */
#if defined(__GNUC__)
#    define OUT_OF_LINE __attribute__((noinline))
#else
#    define OUT_OF_LINE
#endif
/* The exponent field of a float (0x7F800000) plus one in its lowest bit
 * (0x00800000) carries into bit 31 only when the field is all ones: an
 * infinity or a NaN.  An OR of those, in integers, says whether a run
 * holds one. */
#define CARRY(bits) (((bits) & 0x7F800000u) + 0x00800000u)

/* Doubles to floats, each rounded once to nearest; nonzero when one of
 * the floats is an infinity or a NaN.  One pass. */
static OUT_OF_LINE int narrow(const double *restrict src, float *restrict dst, npy_intp count)
{
    uint32_t carried = 0;
    for (npy_intp k = 0; k < count; k++) {
        float f = (float)src[k];
        uint32_t b;
        memcpy(&b, &f, sizeof b);
        carried |= CARRY(b);
        dst[k] = f;
    }
    return (carried & 0x80000000u) != 0;
}

static OUT_OF_LINE int any_inf_or_nan(const float *restrict x, npy_intp count)
{
    uint32_t carried = 0;
    for (npy_intp k = 0; k < count; k++) {
        uint32_t b;
        memcpy(&b, &x[k], sizeof b);
        carried |= CARRY(b);
    }
    return (carried & 0x80000000u) != 0;
}

/* Is sample k, converted to f, one the fast paths give back to the Python
 * path: a finite value beyond float32, or (nan_bad) a NaN? */
static int refused(const void *src, npy_intp at, int f64, float f, int nan_bad)
{
    if (f != f)
        return nan_bad;
    if (!isinf(f) || !f64)
        return 0;
    return !isinf(((const double *)src)[at]);
}

/* count samples, float64 (f64) or float32, from src (step in elements)
 * to float32 at dst (step in elements), each rounded once to nearest.
 * Returns nonzero if any is a finite value beyond float32 or (nan_bad) a
 * NaN, having written all of them. */
static int to_float32(const void *src, npy_intp step, int f64, float *dst, npy_intp dstep,
                      npy_intp count, int nan_bad)
{
    if (step == 1 && dstep == 1) {
        int suspect;
        if (f64) {
            suspect = narrow(src, dst, count);
        } else {
            memcpy(dst, src, (size_t)count * sizeof(float));
            suspect = any_inf_or_nan(dst, count);
        }
        if (!suspect)
            return 0;
        for (npy_intp k = 0; k < count; k++)
            if (refused(src, k, f64, dst[k], nan_bad))
                return 1;
        return 0;
    }
    int bad = 0;
    for (npy_intp k = 0; k < count; k++) {
        float f = f64 ? (float)((const double *)src)[k * step] : ((const float *)src)[k * step];
        dst[k * dstep] = f;
        bad |= refused(src, k * step, f64, f, nan_bad);
    }
    return bad;
}

static int is_float_dtype(PyArrayObject *a, int type)
{
    return PyArray_TYPE(a) == type && PyArray_ISNOTSWAPPED(a);
}

/* Does [a, a + an) meet [b, b + bn)? */
static int overlaps(const char *a, npy_intp an, const char *b, npy_intp bn)
{
    return a < b + bn && b < a + an;
}

/* --- the functions' fast path -------------------------------------------- */

static PyObject *label(int filter, int p, int ss)
{
    if (filter == 4)
        return PyUnicode_FromFormat("BandPass(%d,%d)", p, ss);
    return PyUnicode_FromFormat("%s(%d)", LABELS[filter], p);
}

/* The period p of an argument, if it is a plain int of 1 to 2^31 - 1; else
 * 0 (the Python path says why not). */
static int plain_period(PyObject *v)
{
    if (!PyLong_CheckExact(v))
        return 0;
    int overflow;
    long long p = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || p < 1 || p > INT32_MAX)
        return 0;
    return (int)p;
}

/* One series, float32 and contiguous at a whole-sample address (x), into y
 * (may be x). */
static void run_one(int filter, const float *x, int p, int ss, npy_intp n, float *y)
{
    if (n >= GIL_SAMPLES) {
        Py_BEGIN_ALLOW_THREADS
        call_export(filter, x, p, ss, (int)n, y);
        Py_END_ALLOW_THREADS
    } else {
        call_export(filter, x, p, ss, (int)n, y);
    }
}

/* A usable out= for n samples not overlapping [lo, lo + bytes) unless it
 * starts there and x is float32: 1; anything else, 0 (the Python path
 * checks it and says what is wrong). */
static int plain_out(PyObject *out, npy_intp n, const char *lo, npy_intp bytes, int same_ok)
{
    if (!PyArray_Check(out))
        return 0;
    PyArrayObject *o = (PyArrayObject *)out;
    if (!is_float_dtype(o, NPY_FLOAT) || PyArray_NDIM(o) != 1 || PyArray_DIM(o, 0) != n ||
        !PyArray_IS_C_CONTIGUOUS(o) || !PyArray_ISWRITEABLE(o) ||
        ((uintptr_t)PyArray_DATA(o) % 4) != 0 || (PyArray_STRIDE(o, 0) % 4) != 0)
        return 0;
    const char *od = PyArray_DATA(o);
    if (od == lo && same_ok)
        return 1;
    return !overlaps(od, n * 4, lo, bytes);
}

/* A 1-D array x: the result, or Py_None for the Python path. */
static PyObject *fast_array(int filter, PyArrayObject *a, int p, int ss, PyObject *out)
{
    npy_intp n = PyArray_DIM(a, 0);
    const char *data = PyArray_DATA(a);
    npy_intp step = PyArray_STRIDE(a, 0);
    if (n > INT32_MAX)
        Py_RETURN_NONE;
    if (is_float_dtype(a, NPY_FLOAT)) {
        if ((step != 4 && n > 1) || ((uintptr_t)data % 4) != 0)
            Py_RETURN_NONE;
        PyObject *y;
        if (out == Py_None) {
            y = PyArray_SimpleNew(1, &n, NPY_FLOAT);
            if (y == NULL)
                return NULL;
        } else {
            if (!plain_out(out, n, data, n * 4, 1))
                Py_RETURN_NONE;
            Py_INCREF(out);
            y = out;
        }
        run_one(filter, (const float *)data, p, ss, n,
                (float *)PyArray_DATA((PyArrayObject *)y));
        return y;
    }
    if (is_float_dtype(a, NPY_DOUBLE)) {
        if ((step != 8 && n > 1) || ((uintptr_t)data % 8) != 0)
            Py_RETURN_NONE;
        PyObject *y;
        if (out == Py_None) {
            y = PyArray_SimpleNew(1, &n, NPY_FLOAT);
            if (y == NULL)
                return NULL;
        } else {
            if (!plain_out(out, n, data, n * 8, 0))
                Py_RETURN_NONE;
            /* Nothing is written to out before every value is known to
             * fit: the Python path then raises with out untouched. */
            for (npy_intp i = 0; i < n; i++) {
                double v;
                memcpy(&v, data + i * 8, sizeof v);
                if (isfinite(v) && fabs(v) >= FLOAT32_OVERFLOW)
                    Py_RETURN_NONE;
            }
            Py_INCREF(out);
            y = out;
        }
        float *yd = (float *)PyArray_DATA((PyArrayObject *)y);
        if (to_float32(data, 1, 1, yd, 1, n, 0)) {
            Py_DECREF(y);
            Py_RETURN_NONE;
        }
        /* Converted into y, then filtered there in place: the bits of the
         * separate-array call. */
        run_one(filter, yd, p, ss, n, yd);
        return y;
    }
    Py_RETURN_NONE;
}

/* A pandas Series of float64 or float32 numbers, none of them missing. */
static PyObject *fast_series(int filter, PyObject *x, int p, int ss)
{
    PyObject *values = PyObject_GetAttrString(x, "_values");
    if (values == NULL) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    PyObject *y = NULL;
    if (!PyArray_CheckExact(values) || PyArray_NDIM((PyArrayObject *)values) != 1)
        goto python;
    PyArrayObject *a = (PyArrayObject *)values;
    npy_intp n = PyArray_DIM(a, 0);
    const char *data = PyArray_DATA(a);
    npy_intp step = PyArray_STRIDE(a, 0);
    if (n > INT32_MAX)
        goto python;
    int f32 = is_float_dtype(a, NPY_FLOAT), f64 = is_float_dtype(a, NPY_DOUBLE);
    if (!f32 && !f64)
        goto python;
    y = PyArray_SimpleNew(1, &n, NPY_FLOAT);
    if (y == NULL) {
        Py_DECREF(values);
        return NULL;
    }
    float *yd = (float *)PyArray_DATA((PyArrayObject *)y);
    npy_intp item = f64 ? 8 : 4;
    if (step % item || (uintptr_t)data % (uintptr_t)item ||
        to_float32(data, step / item, f64, yd, 1, n, 1))
        goto python; /* NaN is missing in a Series: the Python path */
    Py_DECREF(values);
    run_one(filter, yd, p, ss, n, yd);

    PyObject *index = PyObject_GetAttrString(x, "index");
    PyObject *name = label(filter, p, ss);
    PyObject *kwargs = PyDict_New();
    PyObject *result = NULL;
    if (index && name && kwargs && PyDict_SetItemString(kwargs, "index", index) == 0 &&
        PyDict_SetItemString(kwargs, "name", name) == 0 &&
        PyDict_SetItemString(kwargs, "copy", Py_False) == 0) {
        PyObject *args = PyTuple_Pack(1, y);
        if (args) {
            result = PyObject_Call(series_type, args, kwargs);
            Py_DECREF(args);
        }
    }
    Py_XDECREF(index);
    Py_XDECREF(name);
    Py_XDECREF(kwargs);
    Py_DECREF(y);
    return result;

python:
    Py_XDECREF(y);
    Py_DECREF(values);
    Py_RETURN_NONE;
}

/* A scratch block kept between calls (taken and given back with the GIL
 * held, so one call at a time has it; another meanwhile allocates its
 * own): a fresh one each call would cost its page faults each call. */
static float *scratch;
static size_t scratch_size;
#define SCRATCH_KEPT ((size_t)64 << 20) /* bytes: 64 MiB at most is kept */

static float *scratch_take(size_t count)
{
    size_t bytes = count * sizeof(float);
    if (scratch != NULL && scratch_size >= bytes) {
        float *s = scratch;
        scratch = NULL;
        return s;
    }
    return PyMem_RawMalloc(bytes ? bytes : 1);
}

static void scratch_give(float *s, size_t count)
{
    size_t bytes = count * sizeof(float);
    if (s == NULL)
        return;
    if (bytes <= SCRATCH_KEPT && (scratch == NULL || scratch_size < bytes)) {
        PyMem_RawFree(scratch);
        scratch = s;
        scratch_size = bytes;
    } else {
        PyMem_RawFree(s);
    }
}

static veltrane_context *package_context(void)
{
    if (default_context == NULL || default_context_pid != current_pid())
        return NULL;
    return default_context;
}

/* A DataFrame of one float dtype, numpy-backed, none of it missing, under
 * one period set: through the package's context for threads=None. */
static PyObject *fast_frame(int filter, PyObject *x, int p, int ss)
{
    veltrane_context *ctx = package_context();
    if (ctx == NULL || !engine_bound)
        Py_RETURN_NONE;
    PyObject *values = PyObject_CallMethod(x, "to_numpy", NULL);
    if (values == NULL) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    PyObject *y = NULL, *result = NULL;
    if (!PyArray_CheckExact(values) || PyArray_NDIM((PyArrayObject *)values) != 2)
        goto python;
    PyArrayObject *a = (PyArrayObject *)values;
    npy_intp n = PyArray_DIM(a, 0), s = PyArray_DIM(a, 1);
    if (n > INT32_MAX || s > INT32_MAX || s < 1 || n < 1)
        goto python;
    int f32 = is_float_dtype(a, NPY_FLOAT), f64 = is_float_dtype(a, NPY_DOUBLE);
    if (!f32 && !f64)
        goto python;
    npy_intp item = f32 ? 4 : 8;
    npy_intp rs = PyArray_STRIDE(a, 0), cs = PyArray_STRIDE(a, 1);
    if (((uintptr_t)PyArray_DATA(a) % (uintptr_t)item) != 0 || rs % item || cs % item)
        goto python;
    /* The result with its columns contiguous (F order), as pandas holds a
     * float block, and as the engine runs fastest. */
    npy_intp dims[2] = {n, s};
    y = PyArray_EMPTY(2, dims, NPY_FLOAT, 1);
    if (y == NULL)
        goto fail;
    PyArrayObject *ya = (PyArrayObject *)y;
    float *yd = PyArray_DATA(ya);
    npy_intp yrs = PyArray_STRIDE(ya, 0) / 4, ycs = PyArray_STRIDE(ya, 1) / 4;
    const char *src = PyArray_DATA(a);
    int bad = 0, code = 0;
    int periods[2] = {p, ss};
    /* Converted to float32 (NaN is missing in a frame: then the Python
     * path), then filtered.  Columns contiguous (as pandas holds a block
     * of floats): into y, then filtered there in place.  Rows contiguous
     * (a frame made on a C-order array): into a block of that order, which
     * the engine reads into y as fast.  Else sample by sample into y. */
    npy_intp rstep = rs / item, cstep = cs / item;
    float *rows = NULL;
    if (rstep == s && cstep == 1 && s > 1) {
        rows = scratch_take((size_t)(n * s));
        if (rows == NULL)
            goto python;
    }
    Py_BEGIN_ALLOW_THREADS
    if (rows != NULL) {
        bad = to_float32(src, 1, f64, rows, 1, n * s, 1);
        if (!bad)
            code = engine.filter_grid(ctx, filter, rows, 1, s, periods, 1, (int)s, (int)n, yd,
                                      n * s, ycs, yrs);
    } else {
        if (rstep == 1 || s == 1) {
            for (npy_intp j = 0; j < s && !bad; j++)
                bad |= to_float32(src + j * cs, rstep, f64, yd + j * ycs, yrs, n, 1);
        } else {
            for (npy_intp i = 0; i < n && !bad; i++)
                bad |= to_float32(src + i * rs, cstep, f64, yd + i * yrs, ycs, s, 1);
        }
        if (!bad)
            code = engine.filter_grid(ctx, filter, yd, ycs, yrs, periods, 1, (int)s, (int)n, yd,
                                      n * s, ycs, yrs);
    }
    Py_END_ALLOW_THREADS
    scratch_give(rows, (size_t)(n * s));
    if (bad)
        goto python;
    if (code != 0)
        goto python;
    Py_DECREF(values);
    values = NULL;
    {
        PyObject *index = PyObject_GetAttrString(x, "index");
        PyObject *cols = PyObject_GetAttrString(x, "columns");
        PyObject *kwargs = PyDict_New();
        if (index && cols && kwargs && PyDict_SetItemString(kwargs, "index", index) == 0 &&
            PyDict_SetItemString(kwargs, "columns", cols) == 0 &&
            PyDict_SetItemString(kwargs, "copy", Py_False) == 0) {
            PyObject *args = PyTuple_Pack(1, y);
            if (args) {
                result = PyObject_Call(frame_type, args, kwargs);
                Py_DECREF(args);
            }
        }
        Py_XDECREF(index);
        Py_XDECREF(cols);
        Py_XDECREF(kwargs);
    }
    Py_DECREF(y);
    return result;

python:
    Py_XDECREF(y);
    Py_XDECREF(values);
    Py_RETURN_NONE;
fail:
    Py_XDECREF(values);
    return NULL;
}

/* fast(filter, x, period, ss_period, out, missing, any_period, threads,
 * context): the result, or None where the Python path is to be taken (an
 * argument it alone handles, or one it refuses with its own message). */
static PyObject *fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    if (nargs != 9) {
        PyErr_SetString(PyExc_TypeError, "fast takes 9 arguments");
        return NULL;
    }
    long filter = PyLong_AsLong(args[0]);
    if (filter < 1 || filter > 4) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "no such filter");
        return NULL;
    }
    PyObject *x = args[1], *out = args[4];
    if (!PyUnicode_CheckExact(args[5]) || PyUnicode_CompareWithASCIIString(args[5], "error") ||
        args[6] != Py_False || args[7] != Py_None || args[8] != Py_None)
        Py_RETURN_NONE;
    int p = plain_period(args[2]), ss = 0;
    if (p == 0)
        Py_RETURN_NONE;
    if (filter == 4 && (ss = plain_period(args[3])) == 0)
        Py_RETURN_NONE;
    if (PyArray_CheckExact(x)) {
        if (PyArray_NDIM((PyArrayObject *)x) == 1 && exports_bound)
            return fast_array((int)filter, (PyArrayObject *)x, p, ss, out);
        Py_RETURN_NONE;
    }
    if (out != Py_None)
        Py_RETURN_NONE;
    if (series_type != NULL && (PyObject *)Py_TYPE(x) == series_type && exports_bound)
        return fast_series((int)filter, x, p, ss);
    if (frame_type != NULL && (PyObject *)Py_TYPE(x) == frame_type)
        return fast_frame((int)filter, x, p, ss);
    Py_RETURN_NONE;
}

/* --- the Python path's calls ---------------------------------------------- */

/* A float32 array of whole samples: its data, or NULL with an error. */
static float *samples(PyObject *v, const char *what, int writable)
{
    if (!PyArray_Check(v) || !is_float_dtype((PyArrayObject *)v, NPY_FLOAT)) {
        PyErr_Format(PyExc_TypeError, "%s must be a float32 array", what);
        return NULL;
    }
    PyArrayObject *a = (PyArrayObject *)v;
    if (writable && !PyArray_ISWRITEABLE(a)) {
        PyErr_Format(PyExc_ValueError, "%s is read-only", what);
        return NULL;
    }
    if ((uintptr_t)PyArray_DATA(a) % 4) {
        PyErr_SetString(PyExc_ValueError, "address and strides must be whole float32 samples");
        return NULL;
    }
    for (int d = 0; d < PyArray_NDIM(a); d++)
        if (PyArray_STRIDE(a, d) % 4) {
            PyErr_SetString(PyExc_ValueError,
                            "address and strides must be whole float32 samples");
            return NULL;
        }
    return PyArray_DATA(a);
}

/* filter(filter, x, period, ss_period, y): one series, x and y 1-D float32
 * contiguous arrays of one length (y may be x). */
static PyObject *filter1(PyObject *self, PyObject *args)
{
    int filter, p, ss;
    PyObject *x, *y;
    (void)self;
    if (!PyArg_ParseTuple(args, "iOiiO", &filter, &x, &p, &ss, &y))
        return NULL;
    if (!exports_bound) {
        PyErr_SetString(PyExc_RuntimeError, "the library is not loaded");
        return NULL;
    }
    if (filter < 1 || filter > 4) {
        PyErr_SetString(PyExc_ValueError, "no such filter");
        return NULL;
    }
    float *xd = samples(x, "x", 0), *yd = xd ? samples(y, "out", 1) : NULL;
    if (yd == NULL)
        return NULL;
    PyArrayObject *xa = (PyArrayObject *)x, *ya = (PyArrayObject *)y;
    if (PyArray_NDIM(xa) != 1 || PyArray_NDIM(ya) != 1 || !PyArray_IS_C_CONTIGUOUS(xa) ||
        !PyArray_IS_C_CONTIGUOUS(ya) || PyArray_DIM(xa, 0) != PyArray_DIM(ya, 0)) {
        PyErr_SetString(PyExc_ValueError, "x and out must be contiguous series of one length");
        return NULL;
    }
    npy_intp n = PyArray_DIM(xa, 0);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "a series is at most 2147483647 samples");
        return NULL;
    }
    if (xd != yd && overlaps((char *)xd, n * 4, (char *)yd, n * 4)) {
        PyErr_SetString(PyExc_ValueError, "out overlaps the input without being the same array");
        return NULL;
    }
    run_one(filter, xd, p, ss, n, yd);
    Py_RETURN_NONE;
}

/* grid(context, filter, x, periods, block): the engine's grid call, x a 2-D
 * (bars, series) float32 array, periods a contiguous C int array, block a
 * (sets, bars, series) float32 array; returns the engine's code. */
static PyObject *grid(PyObject *self, PyObject *args)
{
    PyObject *handle, *x, *periods, *block;
    int filter;
    void *ctx;
    (void)self;
    if (!PyArg_ParseTuple(args, "OiOOO", &handle, &filter, &x, &periods, &block))
        return NULL;
    if (!engine_bound) {
        PyErr_SetString(PyExc_RuntimeError, "the engine is not loaded");
        return NULL;
    }
    if (address(handle, &ctx) < 0)
        return NULL;
    float *xd = samples(x, "x", 0), *yd = xd ? samples(block, "out", 1) : NULL;
    if (yd == NULL)
        return NULL;
    PyArrayObject *xa = (PyArrayObject *)x, *ya = (PyArrayObject *)block;
    if (!PyArray_Check(periods) || PyArray_TYPE((PyArrayObject *)periods) != NPY_INT ||
        !PyArray_IS_C_CONTIGUOUS((PyArrayObject *)periods) ||
        PyArray_NDIM((PyArrayObject *)periods) != 1) {
        PyErr_SetString(PyExc_TypeError, "periods must be a contiguous C int array");
        return NULL;
    }
    npy_intp count = PyArray_DIM((PyArrayObject *)periods, 0);
    if (PyArray_NDIM(xa) != 2 || PyArray_NDIM(ya) != 3 || PyArray_DIM(ya, 1) != PyArray_DIM(xa, 0) ||
        PyArray_DIM(ya, 2) != PyArray_DIM(xa, 1) ||
        count != PyArray_DIM(ya, 0) * (filter == 4 ? 2 : 1)) {
        PyErr_SetString(PyExc_ValueError, "x, periods and the block do not agree in shape");
        return NULL;
    }
    npy_intp sets = PyArray_DIM(ya, 0), n = PyArray_DIM(xa, 0), s = PyArray_DIM(xa, 1);
    if (sets > INT32_MAX || n > INT32_MAX || s > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "more than 2147483647 sets, bars or series");
        return NULL;
    }
    const int *pd = PyArray_DATA((PyArrayObject *)periods);
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = engine.filter_grid(ctx, filter, xd, PyArray_STRIDE(xa, 1) / 4, PyArray_STRIDE(xa, 0) / 4,
                              pd, (int)sets, (int)s, (int)n, yd, PyArray_STRIDE(ya, 0) / 4,
                              PyArray_STRIDE(ya, 2) / 4, PyArray_STRIDE(ya, 1) / 4);
    Py_END_ALLOW_THREADS
    return PyLong_FromLong(code);
}

/* --- streams -------------------------------------------------------------- */

static PyTypeObject StreamType;

typedef struct {
    PyObject_HEAD
    veltrane_state state;
    int busy;              /* a block runs with the GIL released */
    unsigned generation;   /* counts the times the state was made anew */
    PyObject *weakrefs;
} StreamObject;

static int stream_free(StreamObject *s)
{
    if (s->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "the stream is in use by another thread (a stream is for one thread "
                        "at a time)");
        return 0;
    }
    return 1;
}

static PyObject *state_failed(int rc, const char *what)
{
    if (state_error_fn != NULL) {
        PyObject *r = PyObject_CallFunction(state_error_fn, "is", rc, what);
        if (r == NULL)
            return NULL;
        Py_DECREF(r);
    }
    PyErr_Format(PyExc_RuntimeError, "veltrane_state_%s failed (code %d)", what, rc);
    return NULL;
}

static int need_engine(void)
{
    if (!engine_bound) {
        PyErr_SetString(PyExc_RuntimeError, "the engine is not loaded");
        return 0;
    }
    return 1;
}

/* A push argument as the float32 the functions would give it, or -1 with
 * an error. */
static int push_sample(PyObject *x, float *f)
{
    if (PyFloat_CheckExact(x)) {
        double v = PyFloat_AS_DOUBLE(x);
        if (-FLOAT32_OVERFLOW < v && v < FLOAT32_OVERFLOW) {
            *f = (float)v;
            return 0;
        }
    } else if (Py_TYPE(x) == &PyFloatArrType_Type) {
        *f = PyArrayScalar_VAL(x, Float);
        return 0;
    } else if (PyLong_CheckExact(x)) {
        int overflow;
        long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (!overflow && v >= -EXACT_IN_DOUBLE && v <= EXACT_IN_DOUBLE) {
            *f = (float)(double)v;
            return 0;
        }
        PyErr_Clear();
    }
    if (sample_fn == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "the package has not configured its streams");
        return -1;
    }
    /* Any other type: the package's rules and messages. */
    PyObject *r = PyObject_CallFunctionObjArgs(sample_fn, x, NULL);
    if (r == NULL)
        return -1;
    if (Py_TYPE(r) != &PyFloatArrType_Type) {
        Py_DECREF(r);
        PyErr_SetString(PyExc_TypeError, "a stream's sample must convert to a numpy float32");
        return -1;
    }
    *f = PyArrayScalar_VAL(r, Float);
    Py_DECREF(r);
    return 0;
}

static PyObject *stream_push(StreamObject *s, PyObject *x)
{
    float in, out;
    if (!stream_free(s) || !need_engine() || push_sample(x, &in) < 0)
        return NULL;
    /* Through memory, one sample: every bit of it (a signalling NaN too)
     * reaches the engine as it is. */
    int rc = engine.state_run(&s->state, &in, 1, &out);
    if (rc != 0)
        return state_failed(rc, "run");
    PyObject *r = PyArrayScalar_New(Float);
    if (r != NULL)
        PyArrayScalar_ASSIGN(r, Float, out);
    return r;
}

/* _run(x, y): the block x (1-D float32, contiguous) into y (the same, may
 * be x). */
static PyObject *stream_run(StreamObject *s, PyObject *args)
{
    PyObject *x, *y;
    if (!PyArg_ParseTuple(args, "OO", &x, &y))
        return NULL;
    if (!stream_free(s) || !need_engine())
        return NULL;
    float *xd = samples(x, "x", 0), *yd = xd ? samples(y, "out", 1) : NULL;
    if (yd == NULL)
        return NULL;
    PyArrayObject *xa = (PyArrayObject *)x, *ya = (PyArrayObject *)y;
    if (PyArray_NDIM(xa) != 1 || PyArray_NDIM(ya) != 1 || !PyArray_IS_C_CONTIGUOUS(xa) ||
        !PyArray_IS_C_CONTIGUOUS(ya) || PyArray_DIM(xa, 0) != PyArray_DIM(ya, 0)) {
        PyErr_SetString(PyExc_ValueError, "x and out must be contiguous series of one length");
        return NULL;
    }
    npy_intp n = PyArray_DIM(xa, 0);
    if (xd != yd && overlaps((char *)xd, n * 4, (char *)yd, n * 4)) {
        PyErr_SetString(PyExc_ValueError, "out overlaps the input without being the same array");
        return NULL;
    }
    int rc;
    if (n >= GIL_SAMPLES) {
        /* The block runs on a copy of the state, put back after it unless
         * the stream was made anew meanwhile (__init__, a restore), whose
         * state then stands; busy refuses pushes, blocks and resets on it
         * in the meantime. */
        veltrane_state work = s->state;
        unsigned generation = s->generation;
        s->busy = 1;
        Py_BEGIN_ALLOW_THREADS
        rc = engine.state_run(&work, xd, (size_t)n, yd);
        Py_END_ALLOW_THREADS
        s->busy = 0;
        if (rc == 0 && generation == s->generation)
            s->state = work;
    } else {
        rc = engine.state_run(&s->state, xd, (size_t)n, yd);
    }
    if (rc != 0)
        return state_failed(rc, "run");
    Py_RETURN_NONE;
}

static PyObject *stream_init_state(StreamObject *s, PyObject *args)
{
    int filter, p, ss;
    if (!PyArg_ParseTuple(args, "iii", &filter, &p, &ss))
        return NULL;
    if (!need_engine())
        return NULL;
    veltrane_state fresh;
    int rc = engine.state_init(&fresh, filter, p, ss);
    if (rc != 0)
        return state_failed(rc, "init");
    s->state = fresh;
    s->generation++;
    Py_RETURN_NONE;
}

static PyObject *stream_reset(StreamObject *s, PyObject *unused)
{
    (void)unused;
    if (!stream_free(s) || !need_engine())
        return NULL;
    int rc = engine.state_reset(&s->state);
    if (rc != 0)
        return state_failed(rc, "reset");
    Py_RETURN_NONE;
}

static PyObject *stream_snapshot(StreamObject *s, PyObject *unused)
{
    unsigned char data[VELTRANE_SNAPSHOT_SIZE];
    (void)unused;
    if (!stream_free(s) || !need_engine())
        return NULL;
    int rc = engine.state_snapshot(&s->state, data, sizeof data);
    if (rc != 0)
        return state_failed(rc, "snapshot");
    return PyBytes_FromStringAndSize((const char *)data, sizeof data);
}

/* _restore(data, filter, period, ss_period): the engine's code (0: the
 * state is the snapshot's); filter 0: any filter. */
static PyObject *stream_restore(StreamObject *s, PyObject *args)
{
    Py_buffer data;
    int filter, p, ss, rc;
    if (!PyArg_ParseTuple(args, "y*iii", &data, &filter, &p, &ss))
        return NULL;
    if (!need_engine()) {
        PyBuffer_Release(&data);
        return NULL;
    }
    veltrane_state held;
    if (filter == 0)
        rc = engine.state_restore(&held, data.buf, (size_t)data.len);
    else
        rc = engine.state_restore_expect(&held, data.buf, (size_t)data.len, filter, p, ss);
    PyBuffer_Release(&data);
    if (rc == 0) {
        s->state = held;
        s->generation++;
    }
    return PyLong_FromLong(rc);
}

/* _copy_state(other): this stream at other's place. */
static PyObject *stream_copy_state(StreamObject *s, PyObject *other)
{
    if (!PyObject_TypeCheck(other, &StreamType)) {
        PyErr_SetString(PyExc_TypeError, "_copy_state takes a stream");
        return NULL;
    }
    StreamObject *o = (StreamObject *)other;
    s->state = o->state; /* another's block in progress: its state before it */
    s->generation++;
    Py_RETURN_NONE;
}

static PyObject *stream_filter_id(StreamObject *s, void *unused)
{
    (void)unused;
    return PyLong_FromLong(s->state.filter);
}

static PyObject *stream_periods(StreamObject *s, void *unused)
{
    (void)unused;
    if (s->state.filter == 4)
        return Py_BuildValue("(ii)", (int)s->state.period, (int)s->state.ss_period);
    return Py_BuildValue("(i)", (int)s->state.period);
}

static PyObject *stream_count(StreamObject *s, void *unused)
{
    (void)unused;
    return PyLong_FromUnsignedLongLong((unsigned long long)s->state.count);
}

static PyObject *stream_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    (void)args;
    (void)kwargs;
    StreamObject *s = (StreamObject *)type->tp_alloc(type, 0);
    if (s != NULL) {
        memset(&s->state, 0, sizeof s->state); /* no state until init or restore */
        s->busy = 0;
        s->generation = 0;
        s->weakrefs = NULL;
    }
    return (PyObject *)s;
}

static void stream_dealloc(StreamObject *s)
{
    if (s->weakrefs != NULL)
        PyObject_ClearWeakRefs((PyObject *)s);
    Py_TYPE(s)->tp_free((PyObject *)s);
}

static PyMethodDef stream_methods[] = {
    {"push", (PyCFunction)stream_push, METH_O,
     "push(x)\n--\n\nFeeds one sample; returns its output as a numpy float32."},
    {"_run", (PyCFunction)stream_run, METH_VARARGS, NULL},
    {"_init_state", (PyCFunction)stream_init_state, METH_VARARGS, NULL},
    {"reset", (PyCFunction)stream_reset, METH_NOARGS,
     "reset()\n--\n\nBack to the start of a series: the same filter and periods, count 0."},
    {"_snapshot", (PyCFunction)stream_snapshot, METH_NOARGS, NULL},
    {"_restore", (PyCFunction)stream_restore, METH_VARARGS, NULL},
    {"_copy_state", (PyCFunction)stream_copy_state, METH_O, NULL},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef stream_getset[] = {
    {"_filter_id", (getter)stream_filter_id, NULL, NULL, NULL},
    {"periods", (getter)stream_periods, NULL,
     "The periods: (period,), or (hp_period, ss_period) for band_pass.", NULL},
    {"count", (getter)stream_count, NULL,
     "Samples fed since creation or reset() (it stops at 2**64 - 1).", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject StreamType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "veltrane._veltrane.StreamBase",
    .tp_basicsize = sizeof(StreamObject),
    .tp_dealloc = (destructor)stream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A VeltraneEngine state held in the object (veltrane.Stream's base).",
    .tp_weaklistoffset = offsetof(StreamObject, weakrefs),
    .tp_methods = stream_methods,
    .tp_getset = stream_getset,
    .tp_new = stream_new,
};

/* --- gufuncs -------------------------------------------------------------- */

/* The contexts the gufuncs run their batches on, made on first use and
 * kept: one per call running at once (a context serves one call at a
 * time), so that calls from several threads run in parallel.  A child made
 * by fork() starts a list of its own (the parent's workers are not in it;
 * their contexts are left, not destroyed). */
#define POOL_MAX 64 /* contexts kept: as many calls at once as that reuse theirs */
static veltrane_context *pool[POOL_MAX];
static int pool_size;
static long pool_pid;
#ifdef _WIN32
static SRWLOCK pool_lock = SRWLOCK_INIT;
#    define POOL_LOCK() AcquireSRWLockExclusive(&pool_lock)
#    define POOL_UNLOCK() ReleaseSRWLockExclusive(&pool_lock)
#else
static pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
#    define POOL_LOCK() pthread_mutex_lock(&pool_lock)
#    define POOL_UNLOCK() pthread_mutex_unlock(&pool_lock)
#endif

#ifndef _WIN32
/* In a fork() child: the list is its parent's, and its lock may have been
 * held by a thread that the child does not have. */
static void pool_after_fork(void)
{
    pthread_mutex_init(&pool_lock, NULL);
    pool_size = 0;
    pool_pid = current_pid();
}
#endif

static veltrane_context *pool_take(void)
{
    veltrane_context *ctx = NULL;
    POOL_LOCK();
    if (pool_pid != current_pid()) {
        pool_size = 0;
        pool_pid = current_pid();
    }
    if (pool_size > 0)
        ctx = pool[--pool_size];
    POOL_UNLOCK();
    return ctx != NULL ? ctx : engine.context_create(0);
}

static void pool_give(veltrane_context *ctx)
{
    int kept = 0;
    POOL_LOCK();
    if (pool_pid == current_pid() && pool_size < POOL_MAX) {
        pool[pool_size++] = ctx;
        kept = 1;
    }
    POOL_UNLOCK();
    /* One more than the list keeps (its call has returned: nothing runs
     * on it), or one of this process's parent's after a fork (freed
     * without waiting for the parent's workers). */
    if (!kept)
        engine.context_destroy(ctx);
}

static void loop_error(PyObject *kind, const char *message, double value, int has_value)
{
    PyGILState_STATE g = PyGILState_Ensure();
    if (!PyErr_Occurred()) {
        if (has_value) {
            char *text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, NULL);
            PyErr_Format(kind, message, text ? text : "?");
            PyMem_Free(text);
        } else {
            PyErr_SetString(kind, message);
        }
    }
    PyGILState_Release(g);
}

/* A period argument of a loop: an int64 of 1 to 2^31 - 1, or 0 with an
 * error set. */
static int loop_period(int64_t v, const char *name)
{
    if (v < 1 || v > INT32_MAX) {
        PyGILState_STATE g = PyGILState_Ensure();
        if (!PyErr_Occurred()) {
            if (v < 1)
                PyErr_Format(PyExc_ValueError,
                             "%s = %lld: a period is at least 1 bar", name, (long long)v);
            else
                PyErr_Format(PyExc_ValueError,
                             "%s = %lld is outside the 32-bit range [-2147483648, 2147483647]",
                             name, (long long)v);
        }
        PyGILState_Release(g);
        return 0;
    }
    return (int)v;
}

/* Series k of the block by rows into a contiguous buffer and back: the
 * general case (any strides and addresses), one export call a series. */
static int rows_one_by_one(int filter, const char *x, npy_intp sx, npy_intp cx, const char *p,
                           npy_intp sp, const char *q, npy_intp sq, char *y, npy_intp sy,
                           npy_intp cy, npy_intp count, npy_intp n, float *buf)
{
    for (npy_intp k = 0; k < count; k++) {
        int64_t pv, qv = 0;
        memcpy(&pv, p + k * sp, sizeof pv);
        int pp = loop_period(pv, filter == 4 ? "hp_period" : "period"), qq = 0;
        if (pp == 0)
            return -1;
        if (filter == 4) {
            memcpy(&qv, q + k * sq, sizeof qv);
            if ((qq = loop_period(qv, "ss_period")) == 0)
                return -1;
        }
        const char *xk = x + k * sx;
        char *yk = y + k * sy;
        if (cx == 4 && cy == 4 && ((uintptr_t)xk % 4) == 0 && ((uintptr_t)yk % 4) == 0 &&
            (xk == yk || !overlaps(xk, n * 4, yk, n * 4))) {
            /* Both rows contiguous at whole samples: the export itself. */
            call_export(filter, (const float *)xk, pp, qq, (int)n, (float *)yk);
            continue;
        }
        for (npy_intp i = 0; i < n; i++)
            memcpy(&buf[i], xk + i * cx, 4);
        call_export(filter, buf, pp, qq, (int)n, buf);
        for (npy_intp i = 0; i < n; i++)
            memcpy(yk + i * cy, &buf[i], 4);
    }
    return 0;
}

/* count float32 series of n samples, x of strides (sx between series, cx
 * between samples, in bytes), periods at p (and q) of strides sp (sq),
 * into y.  Batches go to the engine's grid call when the layout allows:
 * one period set for all (a block), or one series under many periods (a
 * sweep); the rest one series at a time. */
static int run_block(int filter, const char *x, npy_intp sx, npy_intp cx, const char *p,
                     npy_intp sp, const char *q, npy_intp sq, char *y, npy_intp sy, npy_intp cy,
                     npy_intp count, npy_intp n, float *buf)
{
    int whole = ((uintptr_t)x % 4) == 0 && ((uintptr_t)y % 4) == 0 && sx % 4 == 0 &&
                cx % 4 == 0 && sy % 4 == 0 && cy % 4 == 0;
    int same_periods = count == 1 || (sp == 0 && (filter != 4 || sq == 0));
    if (whole && count > 1 && engine_bound && (same_periods || sx == 0)) {
        int sets = same_periods ? 1 : (int)count, series = same_periods ? (int)count : 1;
        int *periods = PyMem_RawMalloc((size_t)sets * 2 * sizeof(int));
        if (periods == NULL) {
            loop_error(PyExc_MemoryError, "no memory for the periods", 0, 0);
            return -1;
        }
        for (int k = 0; k < sets; k++) {
            int64_t pv, qv = 0;
            memcpy(&pv, p + k * sp, sizeof pv);
            int pp = loop_period(pv, filter == 4 ? "hp_period" : "period"), qq = 0;
            if (filter == 4) {
                memcpy(&qv, q + k * sq, sizeof qv);
                if (pp != 0)
                    qq = loop_period(qv, "ss_period");
            }
            if (pp == 0 || (filter == 4 && qq == 0)) {
                PyMem_RawFree(periods);
                return -1;
            }
            if (filter == 4) {
                periods[2 * k] = pp;
                periods[2 * k + 1] = qq;
            } else {
                periods[k] = pp;
            }
        }
        veltrane_context *ctx = pool_take();
        int code = -1;
        if (ctx != NULL) {
            if (same_periods)
                code = engine.filter_grid(ctx, filter, (const float *)x, sx / 4, cx / 4, periods,
                                          1, series, (int)n, (float *)y, 0, sy / 4, cy / 4);
            else
                code = engine.filter_grid(ctx, filter, (const float *)x, 0, cx / 4, periods,
                                          sets, 1, (int)n, (float *)y, sy / 4, 0, cy / 4);
            pool_give(ctx);
        }
        PyMem_RawFree(periods);
        if (code == 0)
            return 0;
        /* A layout the engine refuses (outputs on one element, as numpy
         * allows for a broadcast out=) or no context: series by series. */
    }
    return rows_one_by_one(filter, x, sx, cx, p, sp, q, sq, y, sy, cy, count, n, buf);
}

/* Rows of another dtype to float32 first, a chunk at a time. */
enum { IN_F32, IN_F64, IN_I64, IN_U64 };
/* Samples converted a chunk (262,144: 1 MiB of float32, within the
 * caches), a chunk of whole series at a time. */
#define CHUNK_SAMPLES (1 << 18)

static int convert_row(int kind, const char *x, npy_intp cx, npy_intp n, float *dst)
{
    for (npy_intp i = 0; i < n; i++) {
        const char *at = x + i * cx;
        switch (kind) {
        case IN_F64: {
            double v;
            memcpy(&v, at, sizeof v);
            float f = (float)v;
            if (isinf(f) && !isinf(v)) {
                loop_error(PyExc_ValueError,
                           "value %s is beyond the float32 range (largest finite float32: "
                           "3.4028235e+38)",
                           v, 1);
                return -1;
            }
            dst[i] = f;
            break;
        }
        case IN_I64: {
            int64_t v;
            memcpy(&v, at, sizeof v);
            dst[i] = (float)v; /* one rounding to nearest */
            break;
        }
        default: {
            uint64_t v;
            memcpy(&v, at, sizeof v);
            dst[i] = (float)v;
            break;
        }
        }
    }
    return 0;
}

static void gufunc_loop(int kind, int filter, char **args, npy_intp const *dimensions,
                        npy_intp const *steps)
{
    int nin = filter == 4 ? 3 : 2;
    npy_intp count = dimensions[0], n = dimensions[1];
    const char *x = args[0], *p = args[1], *q = filter == 4 ? args[2] : args[1];
    char *y = args[nin];
    npy_intp sx = steps[0], sp = steps[1], sq = filter == 4 ? steps[2] : steps[1];
    npy_intp sy = steps[nin], cx = steps[nin + 1], cy = steps[nin + 2];
    if (count <= 0 || n <= 0)
        return;
    if (n > INT32_MAX) {
        loop_error(PyExc_ValueError, "a series is at most 2147483647 samples", 0, 0);
        return;
    }
    if (!exports_bound || !engine_bound) {
        /* First use: the package finds and loads the libraries (an error
         * saying what it tried if it cannot). */
        PyGILState_STATE g = PyGILState_Ensure();
        if (!PyErr_Occurred()) {
            if (loader_fn == NULL) {
                PyErr_SetString(PyExc_RuntimeError, "the library is not loaded");
            } else {
                PyObject *r = PyObject_CallObject(loader_fn, NULL);
                Py_XDECREF(r);
            }
        }
        int failed = PyErr_Occurred() != NULL;
        PyGILState_Release(g);
        if (failed)
            return;
    }
    /* Rows per chunk: one row at least, as many as fit the conversion
     * buffer for another dtype, at most INT32_MAX series a grid call. */
    npy_intp rows = kind == IN_F32 ? INT32_MAX : CHUNK_SAMPLES / n;
    if (rows < 1)
        rows = 1;
    if (kind != IN_F32 && sx == 0)
        rows = count; /* one series under many periods: converted once */
    npy_intp bufsize = kind == IN_F32 ? n : (sx == 0 ? n : rows * n) + n;
    float *buf = PyMem_RawMalloc((size_t)bufsize * sizeof(float));
    if (buf == NULL) {
        loop_error(PyExc_MemoryError, "no memory for a series", 0, 0);
        return;
    }
    for (npy_intp k0 = 0; k0 < count; k0 += rows) {
        npy_intp m = count - k0 < rows ? count - k0 : rows;
        if (m > INT32_MAX)
            m = INT32_MAX;
        const char *xk = x + k0 * sx;
        int rc;
        if (kind == IN_F32) {
            rc = run_block(filter, xk, sx, cx, p + k0 * sp, sp, q + k0 * sq, sq, y + k0 * sy, sy,
                           cy, m, n, buf);
        } else {
            float *block = buf + n;
            npy_intp crows = sx == 0 ? 1 : m;
            rc = 0;
            for (npy_intp r = 0; r < crows && rc == 0; r++)
                rc = convert_row(kind, xk + r * sx, cx, n, block + r * n);
            if (rc == 0)
                rc = run_block(filter, (const char *)block, sx == 0 ? 0 : n * 4, 4, p + k0 * sp,
                               sp, q + k0 * sq, sq, y + k0 * sy, sy, cy, m, n, buf);
        }
        if (rc != 0)
            break;
        if (m < rows && k0 + m < count)
            rows = m; /* INT32_MAX reached: the same step again */
    }
    PyMem_RawFree(buf);
}

#define LOOPS(name, filter)                                                                   \
    static void name##_f32(char **a, npy_intp const *d, npy_intp const *s, void *u)           \
    {                                                                                         \
        (void)u;                                                                              \
        gufunc_loop(IN_F32, filter, a, d, s);                                                 \
    }                                                                                         \
    static void name##_f64(char **a, npy_intp const *d, npy_intp const *s, void *u)           \
    {                                                                                         \
        (void)u;                                                                              \
        gufunc_loop(IN_F64, filter, a, d, s);                                                 \
    }                                                                                         \
    static void name##_i64(char **a, npy_intp const *d, npy_intp const *s, void *u)           \
    {                                                                                         \
        (void)u;                                                                              \
        gufunc_loop(IN_I64, filter, a, d, s);                                                 \
    }                                                                                         \
    static void name##_u64(char **a, npy_intp const *d, npy_intp const *s, void *u)           \
    {                                                                                         \
        (void)u;                                                                              \
        gufunc_loop(IN_U64, filter, a, d, s);                                                 \
    }                                                                                         \
    static PyUFuncGenericFunction name##_loops[] = {name##_f32, name##_i64, name##_u64,       \
                                                    name##_f64};

LOOPS(veltrane, 1)
LOOPS(super_smoother, 2)
LOOPS(high_pass, 3)
LOOPS(band_pass, 4)

/* The loops' types, in the order numpy tries them: float32 (and what
 * casts to it safely: float16, small integers), 64-bit integers (each
 * rounded once to float32, as by the functions), float64. */
static char single_types[] = {NPY_FLOAT,  NPY_INT64, NPY_FLOAT, NPY_INT64, NPY_INT64,
                              NPY_FLOAT,  NPY_UINT64, NPY_INT64, NPY_FLOAT, NPY_DOUBLE,
                              NPY_INT64,  NPY_FLOAT};
static char band_types[] = {NPY_FLOAT,  NPY_INT64, NPY_INT64, NPY_FLOAT,
                            NPY_INT64,  NPY_INT64, NPY_INT64, NPY_FLOAT,
                            NPY_UINT64, NPY_INT64, NPY_INT64, NPY_FLOAT,
                            NPY_DOUBLE, NPY_INT64, NPY_INT64, NPY_FLOAT};
static void *no_data[] = {NULL, NULL, NULL, NULL};

static int add_gufunc(PyObject *module, const char *name, PyUFuncGenericFunction *loops,
                      int filter, const char *doc)
{
    int band_pass = filter == 4;
    PyObject *u = PyUFunc_FromFuncAndDataAndSignature(
        loops, no_data, band_pass ? band_types : single_types, 4, band_pass ? 3 : 2, 1,
        PyUFunc_None, name, doc, 0, band_pass ? "(n),(),()->(n)" : "(n),()->(n)");
    if (u == NULL)
        return -1;
    return PyModule_AddObject(module, name, u) < 0 ? (Py_DECREF(u), -1) : 0;
}

/* --- banks ---------------------------------------------------------------- */

/* Lanes from which a push lets the GIL go (some 50 us of work); a block
 * lets it go from GIL_SAMPLES lane-bars. */
#define GIL_LANES 65536

/* The float32 NaN a masked-out lane's output is: the computed NaN,
 * 0x7FC00000 (quiet, positive, payload zero). */
static const uint32_t NO_BAR_BITS = 0x7FC00000u;

static PyTypeObject BankType;

typedef struct {
    PyObject_HEAD
    veltrane_bank *bank;  /* inside mem, at an address of 64 bytes; NULL until made */
    void *mem;
    size_t size;          /* bytes of the bank from `bank` on */
    int lanes;
    int filter;
    int busy;             /* a push or run goes on with the GIL released */
    float *xbuf;          /* lanes floats: a row converted for the engine */
    unsigned char *mbuf;  /* lanes bytes: a row's mask */
    PyObject *weakrefs;
} BankObject;

/* The memory of a bank of some lanes, not yet the object's. */
typedef struct {
    void *mem;
    veltrane_bank *bank;
    size_t size;
    float *xbuf;
    unsigned char *mbuf;
} BankMemory;

static void bank_memory_free(BankMemory *m)
{
    PyMem_RawFree(m->mem);
    PyMem_RawFree(m->xbuf);
    PyMem_RawFree(m->mbuf);
    memset(m, 0, sizeof *m);
}

static int bank_memory_take(int lanes, BankMemory *m)
{
    memset(m, 0, sizeof *m);
    size_t size = engine.bank_size(lanes);
    if (size == 0 || size > (size_t)PY_SSIZE_T_MAX - 64) {
        PyErr_Format(PyExc_ValueError, "a bank of %d symbols is more than memory can address",
                     lanes);
        return -1;
    }
    /* 64 bytes more, for the bank to start at a multiple of 64 (its best
     * speed); the row buffers of at least one element each. */
    m->mem = PyMem_RawMalloc(size + 64);
    m->xbuf = PyMem_RawMalloc(((size_t)lanes + 1) * sizeof(float));
    m->mbuf = PyMem_RawMalloc((size_t)lanes + 1);
    if (m->mem == NULL || m->xbuf == NULL || m->mbuf == NULL) {
        bank_memory_free(m);
        PyErr_NoMemory();
        return -1;
    }
    m->bank = (veltrane_bank *)(((uintptr_t)m->mem + 63) & ~(uintptr_t)63);
    m->size = size;
    return 0;
}

/* The bank's memory becomes m's, the old one freed. */
static void bank_adopt(BankObject *b, BankMemory *m, int lanes, int filter)
{
    PyMem_RawFree(b->mem);
    PyMem_RawFree(b->xbuf);
    PyMem_RawFree(b->mbuf);
    b->mem = m->mem;
    b->bank = m->bank;
    b->size = m->size;
    b->xbuf = m->xbuf;
    b->mbuf = m->mbuf;
    b->lanes = lanes;
    b->filter = filter;
    memset(m, 0, sizeof *m);
}

static PyObject *bank_failed(int rc, const char *what)
{
    if (bank_error_fn != NULL) {
        PyObject *r = PyObject_CallFunction(bank_error_fn, "is", rc, what);
        if (r == NULL)
            return NULL;
        Py_DECREF(r);
    }
    PyErr_Format(PyExc_RuntimeError, "veltrane_bank_%s failed (code %d)", what, rc);
    return NULL;
}

/* Is the bank made and free for a call from this thread?  Else 0 with
 * an error. */
static int bank_ready(BankObject *b)
{
    if (!need_engine())
        return 0;
    if (b->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "the bank is in use by another thread (a bank is for one call at a "
                        "time)");
        return 0;
    }
    if (b->bank == NULL) {
        PyErr_SetString(PyExc_ValueError, "the bank has not been made");
        return 0;
    }
    return 1;
}

/* A contiguous 1-D int32 array of periods: its data and length, or NULL
 * with an error. */
static const int *int_array(PyObject *v, const char *what, npy_intp *n)
{
    if (!PyArray_Check(v) || PyArray_TYPE((PyArrayObject *)v) != NPY_INT ||
        !PyArray_ISNOTSWAPPED((PyArrayObject *)v) || PyArray_NDIM((PyArrayObject *)v) != 1 ||
        !PyArray_IS_C_CONTIGUOUS((PyArrayObject *)v) ||
        ((uintptr_t)PyArray_DATA((PyArrayObject *)v) % sizeof(int)) != 0) {
        PyErr_Format(PyExc_TypeError, "%s must be a contiguous C int array", what);
        return NULL;
    }
    *n = PyArray_DIM((PyArrayObject *)v, 0);
    return PyArray_DATA((PyArrayObject *)v);
}

/* The lanes of n periods of filter, or -1 with an error. */
static int lanes_of(int filter, npy_intp n)
{
    if (filter < 1 || filter > 4) {
        PyErr_SetString(PyExc_ValueError, "no such filter");
        return -1;
    }
    npy_intp per = filter == 4 ? 2 : 1;
    if (n % per != 0 || n / per > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "periods: one (two for band_pass) a lane, for at "
                                          "most 2147483647 lanes");
        return -1;
    }
    return (int)(n / per);
}

/* _make(filter, periods): a bank of fresh lanes under periods (an int
 * array, pairs for band_pass). */
static PyObject *bank_make(BankObject *b, PyObject *args)
{
    int filter;
    PyObject *periods;
    npy_intp n;
    if (!PyArg_ParseTuple(args, "iO", &filter, &periods) || !need_engine())
        return NULL;
    if (b->busy) {
        bank_ready(b); /* says why */
        return NULL;
    }
    const int *p = int_array(periods, "periods", &n);
    int lanes = p == NULL ? -1 : lanes_of(filter, n);
    BankMemory m;
    if (lanes < 0 || bank_memory_take(lanes, &m) < 0)
        return NULL;
    int rc = engine.bank_init(m.bank, m.size, filter, lanes, p);
    if (rc != 0) {
        bank_memory_free(&m);
        return bank_failed(rc, "init");
    }
    bank_adopt(b, &m, lanes, filter);
    Py_RETURN_NONE;
}

/* _rebuild(sources, periods): a bank of len(sources) lanes under periods,
 * lane i holding lane sources[i] of this bank, or a fresh state where
 * sources[i] < 0. */
static PyObject *bank_rebuild(BankObject *b, PyObject *args)
{
    PyObject *sources, *periods;
    npy_intp ns, np_;
    if (!PyArg_ParseTuple(args, "OO", &sources, &periods) || !bank_ready(b))
        return NULL;
    const int *src = int_array(sources, "sources", &ns);
    const int *p = src == NULL ? NULL : int_array(periods, "periods", &np_);
    if (p == NULL)
        return NULL;
    int lanes = lanes_of(b->filter, np_);
    if (lanes < 0)
        return NULL;
    if (ns != lanes) {
        PyErr_SetString(PyExc_ValueError, "sources and periods do not agree");
        return NULL;
    }
    for (npy_intp i = 0; i < ns; i++)
        if (src[i] >= b->lanes) {
            PyErr_Format(PyExc_ValueError, "source lane %d of a bank of %d", src[i], b->lanes);
            return NULL;
        }
    BankMemory m;
    if (bank_memory_take(lanes, &m) < 0)
        return NULL;
    int rc = engine.bank_init(m.bank, m.size, b->filter, lanes, p);
    for (int i = 0; rc == 0 && i < lanes; i++) {
        if (src[i] < 0)
            continue;
        veltrane_state st;
        rc = engine.bank_get(b->bank, src[i], &st);
        if (rc == 0)
            rc = engine.bank_put(m.bank, i, &st);
    }
    if (rc != 0) {
        bank_memory_free(&m);
        return bank_failed(rc, "put");
    }
    bank_adopt(b, &m, lanes, b->filter);
    Py_RETURN_NONE;
}

/* The engine's call on this bank, with a context of the pool, the GIL
 * let go when `release` (the bank marked busy meanwhile). */
#define BANK_CALL(b, release, rc, call)                                                        \
    do {                                                                                       \
        veltrane_context *ctx = pool_take();                                                   \
        if (ctx == NULL) {                                                                     \
            rc = VELTRANE_ERROR_MEMORY;                                                        \
        } else if (release) {                                                                  \
            (b)->busy = 1;                                                                     \
            Py_BEGIN_ALLOW_THREADS                                                             \
            rc = (call);                                                                       \
            Py_END_ALLOW_THREADS                                                               \
            (b)->busy = 0;                                                                     \
        } else {                                                                               \
            rc = (call);                                                                       \
        }                                                                                      \
        if (ctx != NULL)                                                                       \
            pool_give(ctx);                                                                    \
    } while (0)

/* Is one of count doubles finite while its float is infinite (a value
 * beyond float32)?  In integers, as one pass the compiler vectorizes. */
static OUT_OF_LINE int overflowed(const double *restrict src, const float *restrict dst,
                                  npy_intp count)
{
    uint32_t any = 0;
    for (npy_intp k = 0; k < count; k++) {
        uint64_t d;
        uint32_t f;
        memcpy(&d, &src[k], sizeof d);
        memcpy(&f, &dst[k], sizeof f);
        /* Exponent fields all ones: 0x7FF0000000000000 (double),
         * 0x7F800000 (float); an infinity is that with a zero fraction. */
        uint32_t finite = (d & 0x7FF0000000000000u) != 0x7FF0000000000000u;
        uint32_t inf = (f & 0x7FFFFFFFu) == 0x7F800000u;
        any |= finite & inf;
    }
    return any != 0;
}

/* mbuf[k] = the lane has the bar: mask (or every lane when NULL) less the
 * NaNs of x (none when NULL).  Returns whether a lane is without it. */
static OUT_OF_LINE int row_mask(const unsigned char *restrict mask, const float *restrict x,
                                unsigned char *restrict mbuf, npy_intp count)
{
    unsigned char all = 1;
    for (npy_intp k = 0; k < count; k++) {
        unsigned char has = mask == NULL || mask[k] != 0;
        if (x != NULL) {
            uint32_t f;
            memcpy(&f, &x[k], sizeof f);
            /* A NaN: above the infinity's 0x7F800000 once the sign is off. */
            has &= (f & 0x7FFFFFFFu) <= 0x7F800000u;
        }
        mbuf[k] = has;
        all &= has;
    }
    return !all;
}

/* y[k] = the NaN of a lane without the bar where mbuf[k] is 0, without
 * a branch (a lane in 20 masked out would mispredict). */
static OUT_OF_LINE void no_bar(const unsigned char *restrict mbuf, float *restrict y,
                               npy_intp count)
{
    for (npy_intp k = 0; k < count; k++) {
        uint32_t v, keep = 0u - (uint32_t)(mbuf[k] != 0);
        memcpy(&v, &y[k], sizeof v);
        v = (v & keep) | (NO_BAR_BITS & ~keep);
        memcpy(&y[k], &v, sizeof v);
    }
}

/* A row of doubles whose NaNs are lanes without the bar, in one pass:
 * dst[k] the float of src[k] rounded once to nearest, or NO_BAR_BITS for
 * a NaN (the output such a lane gets, when dst is the result pushed in
 * place); mbuf[k] whether lane k has the bar.  Returns bit 0 set when a
 * lane is without it, bit 1 when a finite double became an infinity (a
 * value beyond float32).  Floating compares and 32-bit selects only, so
 * that the compiler vectorizes the loop. */
static OUT_OF_LINE int narrow_missing(const double *restrict src, float *restrict dst,
                                      unsigned char *restrict mbuf, npy_intp count)
{
    uint32_t nan_any = 0, over_any = 0;
    for (npy_intp k = 0; k < count; k++) {
        double d = src[k];
        float f = (float)d;
        uint32_t b;
        memcpy(&b, &f, sizeof b);
        /* A NaN: above the infinity's 0x7F800000 once the sign is off. */
        uint32_t nan = (b & 0x7FFFFFFFu) > 0x7F800000u;
        /* Finite: |d| <= DBL_MAX (0x1.fffffffffffffp+1023, bits
         * 0x7FEFFFFFFFFFFFFF), false for a NaN; an infinity as a float:
         * |f| > FLT_MAX (0x1.fffffep+127, bits 0x7F7FFFFF), false for a NaN. */
        over_any |= (uint32_t)(fabs(d) <= DBL_MAX) & (uint32_t)(fabsf(f) > FLT_MAX);
        uint32_t keep = nan - 1u;  /* all ones for a value, 0 for a NaN */
        b = (b & keep) | (NO_BAR_BITS & ~keep);
        memcpy(&dst[k], &b, sizeof b);
        mbuf[k] = (unsigned char)(nan ^ 1u);
        nan_any |= nan;
    }
    return (int)(nan_any | over_any << 1);
}

/* _push(x, mask, out, nan_missing): one bar.  x a 1-D float32 or float64
 * array of one sample a lane, contiguous; mask None or a 1-D bool array
 * (True: the lane has the bar); out None or a contiguous
 * float32 array (x itself for float32 x: in place); nan_missing: a NaN in
 * x is a lane without the bar too.  Returns the outputs (NaN for a lane
 * without the bar), or None for any other argument or a finite value
 * beyond float32, which the package's Python path then checks and names. */
static PyObject *bank_push(BankObject *b, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs != 4) {
        PyErr_SetString(PyExc_TypeError, "_push takes x, mask, out and nan_missing");
        return NULL;
    }
    PyObject *x = args[0], *mask = args[1], *out = args[2];
    int nan_missing = PyObject_IsTrue(args[3]);
    if (nan_missing < 0 || !bank_ready(b))
        return NULL;
    npy_intp n = b->lanes;
    if (!PyArray_Check(x))
        Py_RETURN_NONE;
    PyArrayObject *a = (PyArrayObject *)x;
    int f64;
    if (is_float_dtype(a, NPY_FLOAT))
        f64 = 0;
    else if (is_float_dtype(a, NPY_DOUBLE))
        f64 = 1;
    else
        Py_RETURN_NONE;
    npy_intp item = f64 ? 8 : 4;
    const char *data = PyArray_DATA(a);
    if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) != n ||
        (n > 1 && PyArray_STRIDE(a, 0) != item) || ((uintptr_t)data % (uintptr_t)item) != 0)
        Py_RETURN_NONE;
    const unsigned char *m = NULL;
    if (mask != Py_None) {
        if (!PyArray_Check(mask))
            Py_RETURN_NONE;
        PyArrayObject *ma = (PyArrayObject *)mask;
        if (PyArray_TYPE(ma) != NPY_BOOL || PyArray_NDIM(ma) != 1 || PyArray_DIM(ma, 0) != n ||
            (n > 1 && PyArray_STRIDE(ma, 0) != 1))
            Py_RETURN_NONE;
        m = PyArray_DATA(ma);
    }
    PyObject *y;
    if (out == Py_None) {
        y = PyArray_SimpleNew(1, &n, NPY_FLOAT);
        if (y == NULL)
            return NULL;
    } else {
        if (!plain_out(out, n, data, n * item, !f64))
            Py_RETURN_NONE;
        Py_INCREF(out);
        y = out;
    }
    float *yd = PyArray_DATA((PyArrayObject *)y);
    const float *xin;
    int suspect, fused = 0;
    if (!f64) {
        xin = (const float *)data;
        suspect = nan_missing && any_inf_or_nan(xin, n);
    } else {
        /* Into the result (then pushed there in place), or, with out=,
         * into the bank's buffer: out is not written before every value
         * is known to fit. */
        float *dst = out == Py_None ? yd : b->xbuf;
        suspect = narrow((const double *)data, dst, n);
        /* A NaN or infinity: NaNs as lanes without the bar are sorted out
         * with the overflow below, in one pass (narrow_missing). */
        fused = suspect && nan_missing && m == NULL && out == Py_None;
        if (suspect && !fused && overflowed((const double *)data, dst, n)) {
            Py_DECREF(y);
            Py_RETURN_NONE;
        }
        xin = dst;
    }
    const unsigned char *use = NULL;
    int filled = 0;  /* lanes without the bar already hold their output */
    if (fused) {
        /* Again in one pass with the lanes' mask: the NaNs of a row of
         * symbols without the bar (NaN in a Series), pushed in place in
         * the result, where those lanes keep NO_BAR_BITS. */
        int got = narrow_missing((const double *)data, yd, b->mbuf, n);
        if (got & 2) {
            Py_DECREF(y);
            Py_RETURN_NONE;
        }
        use = got & 1 ? b->mbuf : NULL;
        filled = 1;
    } else if (m != NULL || (nan_missing && suspect)) {
        if (row_mask(m, nan_missing ? xin : NULL, b->mbuf, n))
            use = b->mbuf;
    }
    int rc;
    BANK_CALL(b, n >= GIL_LANES, rc, engine.bank_push(ctx, b->bank, xin, 1, use, yd, 1));
    if (rc != 0) {
        Py_DECREF(y);
        return bank_failed(rc, "push");
    }
    if (use != NULL && !filled)
        no_bar(use, yd, n);
    return y;
}

/* The bytes [lo, hi) that the elements of a span. */
static void extent(PyArrayObject *a, npy_intp item, const char **lo, const char **hi)
{
    const char *l = PyArray_DATA(a), *h = l;
    for (int d = 0; d < PyArray_NDIM(a); d++) {
        npy_intp s = PyArray_STRIDE(a, d) * (PyArray_DIM(a, d) - 1);
        if (PyArray_DIM(a, d) == 0)
            return (void)(*lo = *hi = l);
        if (s < 0)
            l += s;
        else
            h += s;
    }
    *lo = l;
    *hi = h + item;
}

/* _run(x, mask, y): a block of bars, x and y (bars, lanes) float32 arrays
 * of whole-sample strides (y may be x with the same strides), mask None or
 * a (bars, lanes) bool or uint8 array.  Lanes without a bar leave y as it
 * was there. */
static PyObject *bank_run(BankObject *b, PyObject *args)
{
    PyObject *x, *mask, *y;
    if (!PyArg_ParseTuple(args, "OOO", &x, &mask, &y) || !bank_ready(b))
        return NULL;
    float *xd = samples(x, "x", 0), *yd = xd ? samples(y, "out", 1) : NULL;
    if (yd == NULL)
        return NULL;
    PyArrayObject *xa = (PyArrayObject *)x, *ya = (PyArrayObject *)y;
    if (PyArray_NDIM(xa) != 2 || PyArray_NDIM(ya) != 2 || PyArray_DIM(xa, 1) != b->lanes ||
        PyArray_DIM(ya, 0) != PyArray_DIM(xa, 0) || PyArray_DIM(ya, 1) != b->lanes) {
        PyErr_Format(PyExc_ValueError, "x and out must be blocks of (bars, %d symbols)",
                     b->lanes);
        return NULL;
    }
    npy_intp bars = PyArray_DIM(xa, 0);
    if (bars > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "a block is at most 2147483647 bars");
        return NULL;
    }
    const char *xl, *xh, *yl, *yh;
    extent(xa, 4, &xl, &xh);
    extent(ya, 4, &yl, &yh);
    int same = xd == yd && PyArray_STRIDE(xa, 0) == PyArray_STRIDE(ya, 0) &&
               PyArray_STRIDE(xa, 1) == PyArray_STRIDE(ya, 1);
    if (!same && xl < yh && yl < xh) {
        PyErr_SetString(PyExc_ValueError, "out overlaps the input without being the same array");
        return NULL;
    }
    const unsigned char *md = NULL;
    npy_intp mb = 0, ml = 0;
    if (mask != Py_None) {
        PyArrayObject *ma = (PyArrayObject *)mask;
        if (!PyArray_Check(mask) ||
            (PyArray_TYPE(ma) != NPY_BOOL && PyArray_TYPE(ma) != NPY_UINT8)) {
            PyErr_SetString(PyExc_TypeError, "mask must be a bool or uint8 array");
            return NULL;
        }
        if (PyArray_NDIM(ma) != 2 || PyArray_DIM(ma, 0) != bars ||
            PyArray_DIM(ma, 1) != b->lanes) {
            PyErr_SetString(PyExc_ValueError, "mask must have the block's shape");
            return NULL;
        }
        md = PyArray_DATA(ma);
        mb = PyArray_STRIDE(ma, 0);
        ml = PyArray_STRIDE(ma, 1);
    }
    int rc;
    BANK_CALL(b, bars * (npy_intp)b->lanes >= GIL_SAMPLES, rc,
              engine.bank_run(ctx, b->bank, xd, PyArray_STRIDE(xa, 0) / 4,
                              PyArray_STRIDE(xa, 1) / 4, md, mb, ml, (int)bars, yd,
                              PyArray_STRIDE(ya, 0) / 4, PyArray_STRIDE(ya, 1) / 4));
    if (rc != 0)
        return bank_failed(rc, "run");
    Py_RETURN_NONE;
}

static PyObject *bank_snapshot(BankObject *b, PyObject *unused)
{
    (void)unused;
    if (!bank_ready(b))
        return NULL;
    size_t n = engine.bank_snapshot_size(b->lanes);
    if (n == 0 || n > (size_t)PY_SSIZE_T_MAX)
        return PyErr_NoMemory();
    PyObject *r = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)n);
    if (r == NULL)
        return NULL;
    int rc = engine.bank_snapshot(b->bank, PyBytes_AS_STRING(r), n);
    if (rc != 0) {
        Py_DECREF(r);
        return bank_failed(rc, "snapshot");
    }
    return r;
}

/* _restore(data): the engine's code (0: the bank is the snapshot's, else
 * the bank is as it was). */
static PyObject *bank_restore(BankObject *b, PyObject *args)
{
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*", &data))
        return NULL;
    if (!need_engine() || (b->busy && !bank_ready(b))) {
        PyBuffer_Release(&data);
        return NULL;
    }
    /* Memory for the lanes the snapshot names when its size is theirs;
     * else for none: the engine then says what is wrong in its order. */
    const unsigned char *d = data.buf;
    int lanes = 0;
    if (data.len >= 16) {
        uint32_t l = (uint32_t)d[8] | (uint32_t)d[9] << 8 | (uint32_t)d[10] << 16 |
                     (uint32_t)d[11] << 24;
        if (l <= INT32_MAX && engine.bank_snapshot_size((int)l) == (size_t)data.len)
            lanes = (int)l;
    }
    BankMemory m;
    if (bank_memory_take(lanes, &m) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    int rc = engine.bank_restore(m.bank, m.size, data.buf, (size_t)data.len);
    PyBuffer_Release(&data);
    if (rc == 0)
        bank_adopt(b, &m, engine.bank_lanes(m.bank), engine.bank_filter(m.bank));
    else
        bank_memory_free(&m);
    return PyLong_FromLong(rc);
}

/* _copy_bank(other): this bank becomes a copy of other's. */
static PyObject *bank_copy(BankObject *b, PyObject *other)
{
    if (!PyObject_TypeCheck(other, &BankType)) {
        PyErr_SetString(PyExc_TypeError, "_copy_bank takes a bank");
        return NULL;
    }
    BankObject *o = (BankObject *)other;
    BankMemory m;
    if (!bank_ready(o) || (b->busy && !bank_ready(b)) || bank_memory_take(o->lanes, &m) < 0)
        return NULL;
    memcpy(m.bank, o->bank, o->size); /* a bank holds no pointer: its bytes are the bank */
    bank_adopt(b, &m, o->lanes, o->filter);
    Py_RETURN_NONE;
}

/* _lane_snapshot(lane): the lane's state as a state snapshot (for a
 * Stream). */
static PyObject *bank_lane_snapshot(BankObject *b, PyObject *arg)
{
    long v = PyLong_AsLong(arg);
    if ((v == -1 && PyErr_Occurred()) || !bank_ready(b))
        return NULL;
    /* Out of int's range: a lane no bank has, which the engine refuses. */
    int lane = v < 0 || v > INT32_MAX ? -1 : (int)v;
    veltrane_state st;
    unsigned char buf[VELTRANE_SNAPSHOT_SIZE];
    int rc = engine.bank_get(b->bank, lane, &st);
    if (rc != 0)
        return bank_failed(rc, "get");
    rc = engine.state_snapshot(&st, buf, sizeof buf);
    if (rc != 0)
        return bank_failed(rc, "get");
    return PyBytes_FromStringAndSize((const char *)buf, sizeof buf);
}

/* _lanes_info(): (periods, counts), int32 (lanes, 1 or 2) and uint64
 * (lanes,) arrays. */
static PyObject *bank_lanes_info(BankObject *b, PyObject *unused)
{
    (void)unused;
    if (!bank_ready(b))
        return NULL;
    npy_intp per = b->filter == 4 ? 2 : 1, pd[2] = {b->lanes, per}, cd[1] = {b->lanes};
    PyObject *p = PyArray_SimpleNew(2, pd, NPY_INT32), *c = PyArray_SimpleNew(1, cd, NPY_UINT64);
    if (p == NULL || c == NULL) {
        Py_XDECREF(p);
        Py_XDECREF(c);
        return NULL;
    }
    int32_t *pp = PyArray_DATA((PyArrayObject *)p);
    uint64_t *cc = PyArray_DATA((PyArrayObject *)c);
    for (int i = 0; i < b->lanes; i++) {
        veltrane_state st;
        int rc = engine.bank_get(b->bank, i, &st);
        if (rc != 0) {
            Py_DECREF(p);
            Py_DECREF(c);
            return bank_failed(rc, "get");
        }
        pp[i * per] = st.period;
        if (per == 2)
            pp[i * per + 1] = st.ss_period;
        cc[i] = st.count;
    }
    return Py_BuildValue("(NN)", p, c);
}

static PyObject *bank_lanes_get(BankObject *b, void *unused)
{
    (void)unused;
    return PyLong_FromLong(b->lanes);
}

static PyObject *bank_filter_id(BankObject *b, void *unused)
{
    (void)unused;
    return PyLong_FromLong(b->filter);
}

static PyObject *bank_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    (void)args;
    (void)kwargs;
    BankObject *b = (BankObject *)type->tp_alloc(type, 0);
    if (b != NULL) {
        b->bank = NULL;
        b->mem = NULL;
        b->xbuf = NULL;
        b->mbuf = NULL;
        b->size = 0;
        b->lanes = 0;
        b->filter = 0;
        b->busy = 0;
        b->weakrefs = NULL;
    }
    return (PyObject *)b;
}

static void bank_dealloc(BankObject *b)
{
    if (b->weakrefs != NULL)
        PyObject_ClearWeakRefs((PyObject *)b);
    PyMem_RawFree(b->mem);
    PyMem_RawFree(b->xbuf);
    PyMem_RawFree(b->mbuf);
    Py_TYPE(b)->tp_free((PyObject *)b);
}

static PyMethodDef bank_methods[] = {
    {"_make", (PyCFunction)bank_make, METH_VARARGS, NULL},
    {"_rebuild", (PyCFunction)bank_rebuild, METH_VARARGS, NULL},
    {"_push", (PyCFunction)(void (*)(void))bank_push, METH_FASTCALL, NULL},
    {"_run", (PyCFunction)bank_run, METH_VARARGS, NULL},
    {"_snapshot", (PyCFunction)bank_snapshot, METH_NOARGS, NULL},
    {"_restore", (PyCFunction)bank_restore, METH_VARARGS, NULL},
    {"_copy_bank", (PyCFunction)bank_copy, METH_O, NULL},
    {"_lane_snapshot", (PyCFunction)bank_lane_snapshot, METH_O, NULL},
    {"_lanes_info", (PyCFunction)bank_lanes_info, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef bank_getset[] = {
    {"_lanes", (getter)bank_lanes_get, NULL, NULL, NULL},
    {"_filter_id", (getter)bank_filter_id, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject BankType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "veltrane._veltrane.BankBase",
    .tp_basicsize = sizeof(BankObject),
    .tp_dealloc = (destructor)bank_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A VeltraneEngine bank in memory of the object's own (veltrane.StreamBank's base).",
    .tp_weaklistoffset = offsetof(BankObject, weakrefs),
    .tp_methods = bank_methods,
    .tp_getset = bank_getset,
    .tp_new = bank_new,
};

/* --- the module ------------------------------------------------------------ */

static PyMethodDef methods[] = {
    {"bind_exports", bind_exports, METH_VARARGS, NULL},
    {"bind_engine", bind_engine, METH_O, NULL},
    {"configure", configure, METH_VARARGS, NULL},
    {"fast", (PyCFunction)(void (*)(void))fast, METH_FASTCALL, NULL},
    {"filter", filter1, METH_VARARGS, NULL},
    {"grid", grid, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_veltrane",
                                        "The compiled half of the veltrane package.", -1,
                                        methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__veltrane(void)
{
    import_array();
    import_umath();
#ifndef _WIN32
    pthread_atfork(NULL, NULL, pool_after_fork);
#endif
    if (PyType_Ready(&StreamType) < 0 || PyType_Ready(&BankType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (m == NULL)
        return NULL;
    Py_INCREF(&StreamType);
    Py_INCREF(&BankType);
    if (PyModule_AddObject(m, "StreamBase", (PyObject *)&StreamType) < 0 ||
        PyModule_AddObject(m, "BankBase", (PyObject *)&BankType) < 0 ||
        add_gufunc(m, "veltrane_ufunc", veltrane_loops, 1,
                   "veltrane_ufunc(x, period): veltrane() as a gufunc, (n),()->(n).") < 0 ||
        add_gufunc(m, "super_smoother_ufunc", super_smoother_loops, 2,
                   "super_smoother_ufunc(x, period): super_smoother() as a gufunc, "
                   "(n),()->(n).") < 0 ||
        add_gufunc(m, "high_pass_ufunc", high_pass_loops, 3,
                   "high_pass_ufunc(x, period): high_pass() as a gufunc, (n),()->(n).") < 0 ||
        add_gufunc(m, "band_pass_ufunc", band_pass_loops, 4,
                   "band_pass_ufunc(x, hp_period, ss_period): band_pass() as a gufunc, "
                   "(n),(),()->(n).") < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
