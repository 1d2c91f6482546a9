/*
 * A library with the faults that tests/check_machine_code.cmake looks for
 * on the target it is built for, so that the check is seen to fail on each:
 * fused multiply-adds (scalar and vector) and, on x86, x87 arithmetic.  The
 * instructions are written out; none of them is ever executed.
 */
#if defined(__x86_64__) || defined(__i386__)
void x87_arithmetic(void) { __asm__ volatile("fmul %st(1), %st"); }
void fused(void) { __asm__ volatile("vfmadd231sd %xmm2, %xmm1, %xmm0"); }
void fused_vector(void) { __asm__ volatile("vfnmsub213pd %ymm2, %ymm1, %ymm0"); }
#elif defined(__aarch64__)
void fused(void) { __asm__ volatile("fmadd d0, d1, d2, d3"); }
void fused_vector(void) { __asm__ volatile("fmla v0.2d, v1.2d, v2.2d"); }
#elif defined(__s390x__)
void fused(void) { __asm__ volatile("madbr %f0, %f2, %f4"); }
void fused_vector(void)
{
    __asm__ volatile(".machine push\n\t.machine z13\n\twfmadb %v0, %v1, %v2, %v3\n\t.machine pop");
}
#endif
