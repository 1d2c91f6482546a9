/* A program built against the installed library: smooths a short series
 * and checks two values that hold for any positive period. */
#include <stdio.h>

#include <veltrane.h>

int main(void)
{
    const float x[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    float y[8];
    HighPass(x, 10, 8, y); /* a constant has no high-pass part */
    if (y[7] != 0.0f) {
        fprintf(stderr, "consumer: HighPass of a constant gave %g\n", (double)y[7]);
        return 1;
    }
    Veltrane(x, 10, 8, y); /* and passes Veltrane unchanged */
    if (y[7] != 5.0f) {
        fprintf(stderr, "consumer: Veltrane of a constant gave %g\n", (double)y[7]);
        return 1;
    }
    puts("consumer: ok");
    return 0;
}
