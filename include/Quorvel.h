/*
 * Quorvel: a two-pole low-pass filter over a binary32 series.
 *
 * Quorvel(input, period, count, output) fills output[0 .. count-1]:
 *   output[0] and output[1] are bit copies of input[0] and input[1] (NaN payloads included);
 *   output[i], i >= 2, is gain * (input[i] + input[i-1]) / 2 + feedback1 * output[i-1]
 *   + feedback2 * output[i-2], every step in binary64, rounded once to binary32 when stored.
 *
 * Contract:
 *   - The results are bit-exact and the same on every platform, compiler and host floating-point
 *     setting: the call runs under IEEE default handling and restores the caller's settings.
 *   - count <= 0: nothing is read or written, so either pointer may be null.
 *   - period 0: elements 0 and 1 are copied, every later element is NaN. Negative periods diverge.
 *   - Only elements 0 .. count-1 of the two arrays are touched.
 *   - output may be the same array as input (in-place filtering); from element 3 on, the results
 *     then differ from those of separate arrays, since input[i-1] has already been filtered.
 *   - No allocation, no state between calls, errno left as it was. Calls may run on several
 *     threads at once as long as no call's output overlaps another running call's arrays.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

/* The version of this header, for #if tests at compile time (the library exports no function
 * for it). The build refuses to configure when these differ from the project's version. */
#define QUORVEL_VERSION_MAJOR 1
#define QUORVEL_VERSION_MINOR 0
#define QUORVEL_VERSION_PATCH 0
#define QUORVEL_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, e.g. #if QUORVEL_VERSION >= 10100 for 1.1.0 or later. */
#define QUORVEL_VERSION \
  (QUORVEL_VERSION_MAJOR * 10000 + QUORVEL_VERSION_MINOR * 100 + QUORVEL_VERSION_PATCH)

/* Spelled out so that a host compiled with another default convention still calls it right. */
#if defined(_WIN32) && !defined(_WIN64)
#define QUORVEL_CDECL __cdecl
#else
#define QUORVEL_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

void QUORVEL_CDECL Quorvel(const float *input, int32_t period, int32_t count, float *output);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
