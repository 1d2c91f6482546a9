/*
 * A DLL with every fault the interface and code checks look for, so that
 * each check is seen to fail: an extra export, decorated exports, an export
 * by ordinal alone (faulty_dll.def), an import from a DLL that Windows does
 * not have (Veltrane.dll), x87 arithmetic, an x87 reset and a fused
 * multiply-add.  Built without the library's numeric flags, so GCC's i686
 * default, x87, applies; on x86-64, where doubles are SSE, a long double
 * is x87.
 */
#include "veltrane.h"

#if defined(__x86_64__)
__declspec(dllexport) long double Extra(long double a, long double b) { return a * b; }
#else
__declspec(dllexport) double Extra(double a, double b) { return a * b; }
#endif

/* __stdcall: exported as Stdcall@4 (on 32-bit x86; x86-64 has one convention). */
__declspec(dllexport) int __stdcall Stdcall(int a) { return a + 1; }

/* A symbol whose C name starts with an underscore: exported as _Under. */
__declspec(dllexport) int _Under(int a) { return a - 1; }

/* Exported by ordinal alone in faulty_dll.def. */
int Hidden(int a) { return a * 3; }

/* vfmadd231sd written out: a C fma would call the math library. */
__declspec(dllexport) void Fused(void)
{
    __asm__ volatile("vfmadd231sd %xmm2, %xmm1, %xmm0");
}

/* Resets the x87 unit, as start-up code does for every new thread. */
__declspec(dllexport) void Reset(void)
{
    __asm__ volatile("fninit");
}

/* Imports Veltrane from Veltrane.dll. */
__declspec(dllexport) void Forward(const float *in, int period, int count, float *out)
{
    Veltrane(in, period, count, out);
}
