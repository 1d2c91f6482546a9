/*
 * thread_probe.dll: records the floating-point state of each new thread as
 * the loader's thread-attach notifications reach it.  They reach the DLLs in
 * the order they were loaded, so a probe loaded after Veltrane.dll sees the
 * state that Veltrane.dll's own thread attach left: the state that Windows
 * then starts the thread's code with.  (Wine puts back the thread's initial
 * state after the notifications, so there only the probe can see it.)
 * Linked without start-up files, like Veltrane.dll, so that it changes
 * nothing itself.
 */
#include <windows.h>

static unsigned short x87_control_seen;
static unsigned mxcsr_seen;

/* The x87 control word and MXCSR of the last thread that attached. */
__declspec(dllexport) void LastThreadAttach(unsigned short *x87_control, unsigned *mxcsr)
{
    *x87_control = x87_control_seen;
    *mxcsr = mxcsr_seen;
}

BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reserved;
    if (reason == DLL_THREAD_ATTACH) {
        __asm__ volatile("fnstcw %0" : "=m"(x87_control_seen));
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_seen));
    }
    return TRUE;
}
