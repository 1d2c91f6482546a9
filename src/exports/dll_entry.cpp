// The entry point of Veltrane.dll.
//
// The library keeps no state and needs nothing set up: no static object to
// construct or destroy, no thread-local storage, no atexit.  So the DLL is
// linked without the compiler's start-up files (which bring their own entry
// point, a TLS directory and thread callbacks, with an x87 reset among them),
// and the loader calls this one instead.  It does nothing, so loading or
// unloading the DLL, and starting or ending threads while it is loaded,
// leave the host's state, floating-point state included, as it was.
#include <windows.h>

// The entry point the linker looks for in a DLL (_DllMainCRTStartup@12 on
// 32-bit x86): stdcall, as the loader calls it.  TRUE: attaching succeeded.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
