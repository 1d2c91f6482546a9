// The engine's version, for a program to check what it loaded.
#include "veltrane_engine.h"

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_engine_version(void)
{
    return VELTRANE_ENGINE_VERSION;
}
