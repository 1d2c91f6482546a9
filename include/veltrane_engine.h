/*
 * veltrane_engine.h: the programmers' interface to the Veltrane filters.
 *
 * The host library (veltrane.h) is four frozen functions that filter one
 * whole series.  This library, VeltraneEngine, computes the same filters
 * with the same kernels, so every result here has the bits that the four
 * exports give on the same series and periods; it adds what they cannot
 * hold.
 *
 * Link: -lVeltraneEngine (CMake: Veltrane::VeltraneEngine).  C linkage,
 * the platform's default C calling convention.
 */
#ifndef VELTRANE_ENGINE_H
#define VELTRANE_ENGINE_H

#if defined(_WIN32)
#  if defined(VELTRANE_ENGINE_BUILDING)
#    define VELTRANE_ENGINE_API __declspec(dllexport)
#  else
#    define VELTRANE_ENGINE_API __declspec(dllimport)
#  endif
#  define VELTRANE_ENGINE_CALL __cdecl
#else
#  if defined(VELTRANE_ENGINE_BUILDING)
#    define VELTRANE_ENGINE_API __attribute__((visibility("default")))
#  else
#    define VELTRANE_ENGINE_API
#  endif
#  define VELTRANE_ENGINE_CALL
#endif

/* 10000 * major + 100 * minor + patch of this header. */
#define VELTRANE_ENGINE_VERSION 100

#ifdef __cplusplus
extern "C" {
#endif

/* The VELTRANE_ENGINE_VERSION the library was built with. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_engine_version(void);

/* ------------------------------------------------------------------------
 * Live bars: a filter state that continues a series
 * ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------
 * Batches: many series, many periods, many threads
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_ENGINE_H */
