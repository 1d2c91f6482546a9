/* A program built against both installed libraries: filters two series at
 * once through a context of the engine and checks every output's bits
 * against the export on each series alone. */
#include <stdio.h>
#include <string.h>

#include <veltrane.h>
#include <veltrane_engine.h>

#define LENGTH 64

int main(void)
{
    float x[2][LENGTH], y[2][LENGTH], want[LENGTH];
    const int periods[2] = {48, 10}; /* BandPass: high-pass, then smoothing */
    veltrane_context *ctx;
    int s, i, rc;

    for (i = 0; i < LENGTH; i++) { /* a saw and its mirror, exact in float */
        x[0][i] = (float)(100 + i % 7);
        x[1][i] = (float)(100 - i % 5);
    }
    if (veltrane_engine_version() != VELTRANE_ENGINE_VERSION) {
        fprintf(stderr, "engine consumer: library version %d, header %d\n",
                veltrane_engine_version(), VELTRANE_ENGINE_VERSION);
        return 1;
    }
    ctx = veltrane_context_create(2);
    if (!ctx) {
        fputs("engine consumer: no context\n", stderr);
        return 1;
    }
    rc = veltrane_filter_block(ctx, VELTRANE_FILTER_BAND_PASS, &x[0][0], LENGTH, 1, periods,
                               2, LENGTH, &y[0][0], LENGTH, 1);
    veltrane_context_destroy(ctx);
    if (rc != VELTRANE_OK) {
        fprintf(stderr, "engine consumer: veltrane_filter_block: %s\n", veltrane_error_string(rc));
        return 1;
    }
    for (s = 0; s < 2; s++) {
        BandPass(x[s], periods[0], periods[1], LENGTH, want);
        if (memcmp(y[s], want, sizeof want) != 0) {
            fprintf(stderr, "engine consumer: series %d differs from BandPass\n", s);
            return 1;
        }
    }
    puts("engine consumer: ok");
    return 0;
}
