/*
 * A minimal host: loads the Veltrane library at run time, reads the daily
 * closes of a CSV file (Date,Open,High,Low,Close,Volume), filters them with
 * all four filters and prints the last rows.
 *
 *   veltrane_host [library] [csv]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrane.h"

#ifdef _WIN32
#  include <windows.h>
#  define open_library(path) ((void *)LoadLibraryA(path))
#  define find_symbol(lib, name) ((void *)GetProcAddress((HMODULE)(lib), name))
#else
#  include <dlfcn.h>
/* RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the load
   and not a later call. */
#  define open_library(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#  define find_symbol(lib, name) dlsym(lib, name)
#endif

/* The casts from void * get no compiler check, so these two types must match the exports in
   argument order and calling convention. The sample count comes after the period or periods. */
typedef void(VELTRANE_CALL *filter_fn)(const float *, int, int, float *);
typedef void(VELTRANE_CALL *band_fn)(const float *, int, int, int, float *);

/* Reads column 5 (Close) of every data row; returns the count or -1. */
static int read_closes(const char *path, float **closes)
{
    FILE *f = fopen(path, "r");
    char line[512];
    int n = 0, cap = 0;
    float *v = NULL;
    if (!f)
        return -1;
    if (!fgets(line, sizeof line, f)) { /* header */
        fclose(f);
        return -1;
    }
    while (fgets(line, sizeof line, f)) {
        char *field = line;
        int col;
        /* Four commas precede Close, so the fourth pass leaves field on its first character. A
           line with fewer commas ends with field NULL and is skipped. */
        for (col = 0; col < 4 && field; ++col) {
            field = strchr(field, ',');
            if (field)
                ++field;
        }
        if (!field)
            continue;
        if (n == cap) {
            float *grown;
            cap = cap ? 2 * cap : 1024;
            /* The result goes to grown first: on failure realloc leaves the old block allocated,
               and v is still needed to free it. */
            grown = (float *)realloc(v, (size_t)cap * sizeof *v);
            if (!grown) {
                free(v);
                fclose(f);
                return -1;
            }
            v = grown;
        }
        /* strtof stops at the comma before Volume, so the field needs no terminator of its own. */
        v[n++] = strtof(field, NULL);
    }
    fclose(f);
    *closes = v;
    /* The caller owns the array. With no data rows it is NULL and the count is 0. */
    return n;
}

int main(int argc, char **argv)
{
    const char *lib_path = argc > 1 ? argv[1] : VELTRANE_LIBRARY_PATH;
    const char *csv_path = argc > 2 ? argv[2] : VELTRANE_DATA_PATH;
    void *lib = open_library(lib_path);
    filter_fn veltrane, smoother, high;
    band_fn band;
    float *x = NULL, *out[4];
    int n, i, k;

    if (!lib) {
        fprintf(stderr, "veltrane_host: cannot load %s\n", lib_path);
        return 1;
    }
    veltrane = (filter_fn)find_symbol(lib, "Veltrane");
    smoother = (filter_fn)find_symbol(lib, "SuperSmoother");
    high = (filter_fn)find_symbol(lib, "HighPass");
    band = (band_fn)find_symbol(lib, "BandPass");
    if (!veltrane || !smoother || !high || !band) {
        fprintf(stderr, "veltrane_host: %s lacks a filter export\n", lib_path);
        return 1;
    }
    n = read_closes(csv_path, &x);
    /* Catches both a failed read (-1) and a file with only a header (0), so the allocations below
       have a nonzero size. */
    if (n <= 0) {
        fprintf(stderr, "veltrane_host: no closes read from %s\n", csv_path);
        return 1;
    }
    for (k = 0; k < 4; ++k) {
        out[k] = (float *)malloc((size_t)n * sizeof(float));
        if (!out[k])
            return 1;
    }
    veltrane(x, 20, n, out[0]);
    smoother(x, 10, n, out[1]);
    high(x, 48, n, out[2]);
    /* Same periods as the two calls above, but here the smoothing of 10 applies to the high-passed
       series, while out[1] smooths the raw closes. */
    band(x, 48, 10, n, out[3]);

    printf("%d closes from %s\n", n, csv_path);
    printf("%6s %10s %12s %12s %12s %12s\n", "bar", "close", "Veltrane20",
           "SuperSm10", "HighPass48", "BandPass48,10");
    /* With 25 closes this prints bars 15 to 24; with 10 or fewer, all of them. */
    for (i = n > 10 ? n - 10 : 0; i < n; ++i)
        printf("%6d %10.4f %12.6f %12.6f %12.6f %12.6f\n", i, x[i], out[0][i],
               out[1][i], out[2][i], out[3][i]);
    for (k = 0; k < 4; ++k)
        free(out[k]);
    free(x);
    return 0;
}
