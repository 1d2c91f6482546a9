/*
 * A live host of VeltraneEngine: takes the daily closes of a CSV file
 * (Date,Open,High,Low,Close,Volume) as if they came one bar at a time,
 * feeds each to a BandPass(48,10) state and checkpoints the state to a file
 * after every bar.  Halfway it restarts as a stopped process would: a new
 * state, restored from the checkpoint file, goes on.  At the end it prints
 * the last bars and checks every output, as bits, against the one-shot
 * export on the whole series.
 *
 *   veltrane_live [csv] [checkpoint]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrane.h"
#include "veltrane_engine.h"

/* Writes the state's snapshot to path; 0 on success. */
static int checkpoint(const veltrane_state *state, const char *path)
{
    unsigned char snapshot[VELTRANE_SNAPSHOT_SIZE];
    FILE *f;
    int ok;
    if (veltrane_state_snapshot(state, snapshot, sizeof snapshot) != VELTRANE_OK)
        return -1;
    f = fopen(path, "wb");
    if (!f)
        return -1;
    ok = fwrite(snapshot, 1, sizeof snapshot, f) == sizeof snapshot;
    return fclose(f) == 0 && ok ? 0 : -1;
}

/* Restores *state from the snapshot in path, which must hold a
 * BandPass(48,10) state: VELTRANE_OK or an error (a damaged file, or the
 * checkpoint of another filter or period, is refused). */
static int restart(veltrane_state *state, const char *path)
{
    unsigned char snapshot[VELTRANE_SNAPSHOT_SIZE + 1];
    size_t size;
    FILE *f = fopen(path, "rb");
    if (!f)
        return VELTRANE_ERROR_ARGUMENT;
    size = fread(snapshot, 1, sizeof snapshot, f); /* one byte more: a long file is refused */
    fclose(f);
    return veltrane_state_restore_expect(state, snapshot, size, VELTRANE_FILTER_BAND_PASS, 48, 10);
}

int main(int argc, char **argv)
{
    const char *csv = argc > 1 ? argv[1] : VELTRANE_DATA_PATH;
    const char *path = argc > 2 ? argv[2] : "veltrane_live.snapshot";
    char line[512];
    float *x = NULL, *y = NULL, *once = NULL;
    int n = 0, cap = 0, i, rc;
    veltrane_state state;
    FILE *f = fopen(csv, "r");

    if (!f || !fgets(line, sizeof line, f)) {
        fprintf(stderr, "veltrane_live: cannot read %s\n", csv);
        return 1;
    }
    while (fgets(line, sizeof line, f)) {
        char *field = line;
        int col;
        for (col = 0; col < 4 && field; ++col)
            if ((field = strchr(field, ',')) != NULL)
                ++field;
        if (!field)
            continue;
        if (n == cap) {
            cap = cap ? 2 * cap : 1024;
            x = (float *)realloc(x, (size_t)cap * sizeof *x);
            y = (float *)realloc(y, (size_t)cap * sizeof *y);
            if (!x || !y)
                return 1;
        }
        x[n++] = strtof(field, NULL);
    }
    fclose(f);

    if (veltrane_state_init(&state, VELTRANE_FILTER_BAND_PASS, 48, 10) != VELTRANE_OK)
        return 1;
    for (i = 0; i < n; ++i) {
        if (i == n / 2) {
            memset(&state, 0, sizeof state); /* the process stopped: nothing left */
            if ((rc = restart(&state, path)) != VELTRANE_OK) {
                fprintf(stderr, "veltrane_live: %s refused (%d)\n", path, rc);
                return 1;
            }
        }
        veltrane_state_push(&state, x[i], &y[i]);
        if (checkpoint(&state, path) != 0) {
            fprintf(stderr, "veltrane_live: cannot write %s\n", path);
            return 1;
        }
    }

    once = (float *)malloc((size_t)n * sizeof *once);
    if (!once)
        return 1;
    BandPass(x, 48, 10, n, once);
    for (i = n > 5 ? n - 5 : 0; i < n; ++i)
        printf("bar %5d  close %9.4f  BandPass(48,10) %12.6f\n", i, x[i], y[i]);
    rc = memcmp(y, once, (size_t)n * sizeof *y) == 0;
    printf("%d bars, restarted at bar %d from %s: %s the one-shot export\n", n, n / 2, path,
           rc ? "bit for bit" : "NOT");
    free(x);
    free(y);
    free(once);
    return rc ? 0 : 1;
}
